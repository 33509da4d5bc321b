/*
 * Converts between UTC milliseconds since 1970, ISO texts and local calendar fields, and parses
 * dates and times strictly. The UTC conversions are pure arithmetic on day numbers, while the
 * local ones go through localtime_r and mktime and so follow the process's time zone. Milliseconds
 * are signed, and the splits into days or seconds round toward the past, so instants before 1970
 * land on the right day and second. The parsers share the digit and month-length checks and return
 * nullopt instead of a partly read result.
 */
#include "results/iso_time.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the previous year, which puts the leap day at the
    // very end of the counted year.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to get the floor; yoe
    // then stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Months are numbered from March as 0, and (153 * month + 2) / 5 gives the days before each:
    // 0, 31, 61 and so on. For 1970-01-01 the year is 1969 and the month 10, so doy is 306, doe is
    // 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days passed so far before dividing by 365. The last term keeps the final
    // day of a 400-year era, doe 146096, in year 399 instead of spilling into year 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February go back to the calendar year they belong to, undoing the March-based
    // count.
    y += m <= 2;
}

bool DaysInMonthOk(int year, int month, int day) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    // 2000 is a leap year and 1900 is not. The month was checked above because it indexes kDays.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= days;
}

// Reads exactly `count` digits at text[at]; false otherwise.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
    // Short text is refused here, so callers may ask for digits before checking the length. On a
    // false return the value may hold the digits read so far.
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

} // namespace

std::string IsoUtcText(std::int64_t ms) {
    std::int64_t days = ms / 86400000;
    std::int64_t rest = ms % 86400000;
    // The remainder of a negative number is negative: -1 ms gives day 0 and rest -1, corrected to
    // day -1 and rest 86399999, which prints as 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    std::int64_t y = 0;
    unsigned m = 0;
    unsigned d = 0;
    CivilFromDays(days, y, m, d);
    const auto seconds = static_cast<int>(rest / 1000);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<long long>(y), m, d, seconds / 3600, seconds / 60 % 60, seconds % 60,
                  static_cast<int>(rest % 1000));
    return text;
}

std::optional<std::int64_t> ParseIsoUtc(std::string_view text) {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The order matters: the length test must come before the first text[4], since indexing a
    // string_view is not checked.
    if (!Digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
        !Digits(text, 5, 2, month) || text[7] != '-' || !Digits(text, 8, 2, day) ||
        (text[10] != 'T' && text[10] != ' ') || !Digits(text, 11, 2, hour) || text[13] != ':' ||
        !Digits(text, 14, 2, minute) || text[16] != ':' || !Digits(text, 17, 2, second)) {
        return std::nullopt;
    }
    // Second 60 is let through for leap seconds; the sum at the end turns it into the first second
    // of the next minute.
    if (!DaysInMonthOk(year, month, day) || hour > 23 || minute > 59 || second > 60) {
        return std::nullopt;
    }
    std::size_t at = 19;
    int millis = 0;
    if (at < text.size() && text[at] == '.') {
        ++at;
        // The scale goes 100, 10, 1, 0, so digits after the third are accepted but add nothing: .5
        // gives 500 ms and .123456 gives 123 ms.
        int scale = 100;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            millis += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
        }
        if (at == first) {
            return std::nullopt;
        }
    }
    // The rest must be a UTC mark to the last character. A text with no zone at all is refused,
    // not taken as local time.
    const std::string_view zone = text.substr(at);
    if (zone != "Z" && zone != "+00" && zone != "+00:00") {
        return std::nullopt;
    }
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return ((days * 24 + hour) * 60 + minute) * 60000LL + second * 1000LL + millis;
}

std::int64_t WallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

LocalCalendar LocalCalendarOf(std::int64_t ms) {
    // Rounds down for negative times: -1 ms belongs to second -1, not to second 0.
    std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return LocalCalendar{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                         local.tm_hour,        local.tm_min,     local.tm_sec};
}

std::int64_t LocalMidnightMs(int year, int month, int day) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    // -1 leaves it to mktime to find out whether daylight saving time applies on that date.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

std::optional<CalendarDate> ParseCalendarDate(std::string_view text) {
    CalendarDate date;
    // The length is tested first, which makes the fixed positions below valid to index.
    if (text.size() != 10 || !Digits(text, 0, 4, date.nYear) || text[4] != '-' ||
        !Digits(text, 5, 2, date.nMonth) || text[7] != '-' || !Digits(text, 8, 2, date.nDay) ||
        !DaysInMonthOk(date.nYear, date.nMonth, date.nDay)) {
        return std::nullopt;
    }
    return date;
}

// Takes exactly a date of 10 characters or a date and time of 16. The substr shortens itself for a
// shorter text, which the date parser then refuses by length.
std::optional<ReportTime> ParseReportTime(std::string_view text) {
    ReportTime time;
    const auto date = ParseCalendarDate(text.substr(0, 10));
    if (!date) {
        return std::nullopt;
    }
    time.date = *date;
    if (text.size() == 10) {
        return time;
    }
    if (text.size() != 16 || (text[10] != 'T' && text[10] != ' ') ||
        !Digits(text, 11, 2, time.nHour) || text[13] != ':' || !Digits(text, 14, 2, time.nMinute) ||
        time.nHour > 23 || time.nMinute > 59) {
        return std::nullopt;
    }
    time.bHasTime = true;
    return time;
}

// Fields past their range are allowed and carried by mktime: minute 60 becomes the next hour and
// day 32 the next month. TimesOf relies on this.
std::int64_t LocalTimeMs(int year, int month, int day, int hour, int minute) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000;
}

namespace {

// Seconds east of UTC at a time, and the zone's abbreviation then.
long OffsetSecondsAt(std::int64_t ms, std::string* abbreviation) {
    std::time_t seconds = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    if (abbreviation != nullptr && local.tm_zone != nullptr) {
        *abbreviation = local.tm_zone;
    }
    return local.tm_gmtoff;
}

std::string OffsetText(long offset) {
    const char sign = offset < 0 ? '-' : '+';
    // The sign is split off first so that the division and remainder work on a positive number:
    // -12600 seconds gives 210 minutes and the text -03:30.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, minutes / 60, minutes % 60);
    return text;
}

} // namespace

// The name comes from TZ when it is set and not empty, else from the target of the /etc/localtime
// link, else from the zone's current abbreviation. The offset is the one in force now, so it can
// differ from that of a report's older runs.
std::string ViewerZoneName() {
    std::string name;
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        name = tz[0] == ':' ? tz + 1 : tz;
        const std::size_t zoneinfo = name.find("zoneinfo/");
        if (zoneinfo != std::string::npos) {
            // Nine is the length of "zoneinfo/": a path ending in zoneinfo/Europe/Paris leaves
            // Europe/Paris.
            name = name.substr(zoneinfo + 9);
        }
    } else {
        std::error_code error;
        // The error_code form does not throw when the path is missing or not a link; the name then
        // stays empty and the abbreviation is used.
        const std::filesystem::path target = std::filesystem::read_symlink("/etc/localtime", error);
        const std::string text = target.string();
        const std::size_t zoneinfo = text.find("zoneinfo/");
        if (!error && zoneinfo != std::string::npos) {
            name = text.substr(zoneinfo + 9);
        }
    }
    std::string abbreviation;
    const long offset = OffsetSecondsAt(WallClockMs(), &abbreviation);
    if (name.empty()) {
        name = abbreviation.empty() ? std::string("local time") : abbreviation;
    }
    // A zone name is shown in pages and files: only the characters zone names are made of.
    for (char& c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '_' || c == '-' || c == '+' ||
                           c == ':' || c == ' ';
        if (!plain) {
            // Works byte by byte, so a character of two UTF-8 bytes becomes two question marks.
            c = '?';
        }
    }
    return name + ", UTC" + OffsetText(offset);
}

std::string LocalIsoText(std::int64_t ms) {
    const LocalCalendar local = LocalCalendarOf(ms);
    const long offset = OffsetSecondsAt(ms, nullptr);
    // Keeps the milliseconds positive to match the rounded-down second: -1 gives 999.
    const int millis = static_cast<int>(((ms % 1000) + 1000) % 1000);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.nYear,
                  local.nMonth, local.nDay, local.nHour, local.nMinute, local.nSecond, millis);
    return text + OffsetText(offset);
}
