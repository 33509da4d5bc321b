// The times of the results stores: milliseconds since 1970 (UTC) in code, ISO 8601 UTC text
// with milliseconds ("2024-05-01T12:34:56.789Z") in the local store. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

std::string IsoUtcText(std::int64_t msSinceEpoch);

// Reads "YYYY-MM-DDTHH:MM:SS[.fff]Z" (also with a blank for the T and "+00:00" for the Z, as
// PostgreSQL prints a timestamptz in UTC); nothing for any other text.
std::optional<std::int64_t> ParseIsoUtc(std::string_view text);

// The wall clock now, UTC milliseconds.
std::int64_t WallClockMs();

// Local calendar of a UTC time; and the UTC time of a local calendar date at 00:00.
struct LocalCalendar {
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;
    int nHour = 0;
    int nMinute = 0;
    int nSecond = 0;
};
LocalCalendar LocalCalendarOf(std::int64_t msSinceEpoch);
std::int64_t LocalMidnightMs(int year, int month, int day);

// "YYYY-MM-DD" as a date: nothing unless it is a real calendar date.
struct CalendarDate {
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;
};
std::optional<CalendarDate> ParseCalendarDate(std::string_view text);
