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

// "YYYY-MM-DD" or "YYYY-MM-DDTHH:MM", a local time to the minute; nothing for any other text.
struct ReportTime {
    CalendarDate date;
    bool bHasTime = false;
    int nHour = 0;
    int nMinute = 0;
};
std::optional<ReportTime> ParseReportTime(std::string_view text);
// The UTC time of a local calendar time (mktime carries over days, hours and minutes).
std::int64_t LocalTimeMs(int year, int month, int day, int hour, int minute);

// The viewer's time zone as a reader knows it: the IANA name where the system says it
// ("Europe/Berlin"), else its abbreviation; then its offset now ("Europe/Berlin, UTC+01:00").
std::string ViewerZoneName();
// A local time with its offset: "2024-05-01T10:00:00.000+02:00".
std::string LocalIsoText(std::int64_t msSinceEpoch);
