// Calendar arithmetic on a proleptic Gregorian calendar with floor division,
// so instants before the epoch and far-off years come out right.
#include "core/report/rfc3339_timestamp.hpp"

#include <cstdint>
#include <cstdio>

namespace tallyrig {
namespace {

// The year is a signed 64-bit count, so years before 1 and after 9999 are kept exactly as they are
// computed.
struct CivilDate {
    std::int64_t year;
    unsigned month; // 1..12
    unsigned day;   // 1..31
};

// Rounds toward negative infinity, where the built-in division truncates toward zero. For
// floor_div(-1, 86400), q is 0, the remainder is nonzero and the signs differ, so the result is
// -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 to a civil date, counting 400-year eras from 0000-03-01.
CivilDate civil_from_days(std::int64_t days) {
    // For day 0: days becomes 719468, era is 4, day_of_era is 135080, year_of_era is 369,
    // day_of_year is 306 (counted from March) and shifted_month is 10. That gives month 1, day 1
    // and year 369 + 1600 + 1 = 1970.
    days += 719468;
    const std::int64_t era = floor_div(days, 146097);
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153; // 0 is March
    const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const auto month =
        static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    // January and February close a year that starts in March, so they count toward the next
    // calendar year.
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{year, month, day};
}

std::string year_text(std::int64_t year) {
    char buffer[32];
    // Outside 0..9999 the sign is written explicitly, and the width of five includes it: -1 gives
    // "-0001" and 10000 gives "+10000".
    if (year >= 0 && year <= 9999) {
        std::snprintf(buffer, sizeof buffer, "%04lld", static_cast<long long>(year));
    } else {
        std::snprintf(buffer, sizeof buffer, "%+05lld", static_cast<long long>(year));
    }
    return buffer;
}

std::string fraction_text(std::uint32_t nanoseconds) {
    if (nanoseconds == 0) {
        return "";
    }
    char buffer[16];
    // Uses the shortest form that stays exact: 500000000 gives ".500", 123000 gives ".000123" and
    // 1500 gives ".000001500".
    if (nanoseconds % 1'000'000 == 0) {
        std::snprintf(buffer, sizeof buffer, ".%03u", nanoseconds / 1'000'000);
    } else if (nanoseconds % 1'000 == 0) {
        std::snprintf(buffer, sizeof buffer, ".%06u", nanoseconds / 1'000);
    } else {
        std::snprintf(buffer, sizeof buffer, ".%09u", nanoseconds);
    }
    return buffer;
}

} // namespace

std::string rfc3339_timestamp(const Timestamp& instant) {
    const std::int64_t days = floor_div(instant.seconds, 86400);
    // The remainder directly: days * 86400 overflows for the earliest instants.
    std::int64_t second_of_day = instant.seconds % 86400;
    // The built-in remainder keeps the dividend's sign. An instant of -1 gives -1, which is lifted
    // to 86399 and prints as 23:59:59 on the previous day.
    if (second_of_day < 0) {
        second_of_day += 86400;
    }
    const CivilDate date = civil_from_days(days);

    char clock[32];
    std::snprintf(clock, sizeof clock, "-%02u-%02uT%02u:%02u:%02u", date.month, date.day,
                  static_cast<unsigned>(second_of_day / 3600),
                  static_cast<unsigned>(second_of_day / 60 % 60),
                  static_cast<unsigned>(second_of_day % 60));
    std::string text = year_text(date.year);
    text += clock;
    text += fraction_text(instant.nanoseconds);
    text += 'Z';
    return text;
}

} // namespace tallyrig
