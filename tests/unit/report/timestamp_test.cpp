// RFC 3339 text of result timestamps: fraction widths, epoch edges, calendar
// arithmetic, and signed years outside 0..9999.
#include "core/report/rfc3339_timestamp.hpp"

#include <chrono>
#include <gtest/gtest.h>

namespace tallyrig {
namespace {

// Seconds since the epoch of a civil date and time, from the standard library's calendar.
std::int64_t seconds_at(int year, unsigned month, unsigned day, int h = 0, int m = 0, int s = 0) {
    using namespace std::chrono;
    // The date is built with the proleptic Gregorian civil calendar of std::chrono. That is why
    // years 0, -1 and -12345 are valid arguments.
    const sys_days date =
        std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
    // Dividing the duration by one second gives the plain integer count of seconds.
    return (date.time_since_epoch() + hours{h} + minutes{m} + seconds{s}) / seconds{1};
}

TEST(Rfc3339Timestamp, Table) {
    struct Case {
        Timestamp instant;
        const char* text;
    };
    // seconds_at(2024, 5, 1, 12) is 19844 days times 86400, plus 43200, which is 1714564800. It is
    // the same second used by the report fixtures.
    const std::int64_t noon = seconds_at(2024, 5, 1, 12);
    // A nonzero fraction is written with 3, 6 or 9 digits, the fewest that hold it: 500'000'000
    // becomes ".500", 120'000 becomes ".000120", and 1 needs all 9 digits. A zero fraction is left
    // out. For -1 s with 250 ms, the nanoseconds count forward from the earlier second, giving
    // 23:59:59.250. 2000-03-01 follows a leap day and 1900-03-01 does not. Years outside 0..9999
    // get a sign and at least four digits.
    const Case cases[] = {
        {{noon, 0}, "2024-05-01T12:00:00Z"},
        {{noon, 500'000'000}, "2024-05-01T12:00:00.500Z"},
        {{noon, 123'456'789}, "2024-05-01T12:00:00.123456789Z"},
        {{noon, 1'000'000}, "2024-05-01T12:00:00.001Z"},
        {{noon, 1'000}, "2024-05-01T12:00:00.000001Z"},
        {{noon, 1}, "2024-05-01T12:00:00.000000001Z"},
        {{noon, 120'000}, "2024-05-01T12:00:00.000120Z"},
        {{noon, 999'999'999}, "2024-05-01T12:00:00.999999999Z"},
        {{0, 0}, "1970-01-01T00:00:00Z"},
        {{-1, 0}, "1969-12-31T23:59:59Z"},
        {{-1, 250'000'000}, "1969-12-31T23:59:59.250Z"},
        {{seconds_at(2024, 2, 29, 23, 59, 59), 0}, "2024-02-29T23:59:59Z"},
        {{seconds_at(2000, 3, 1), 0}, "2000-03-01T00:00:00Z"},
        {{seconds_at(1900, 3, 1), 0}, "1900-03-01T00:00:00Z"},
        {{seconds_at(0, 1, 1), 0}, "0000-01-01T00:00:00Z"},
        {{seconds_at(9999, 12, 31, 23, 59, 59), 0}, "9999-12-31T23:59:59Z"},
        {{seconds_at(10000, 1, 1), 0}, "+10000-01-01T00:00:00Z"},
        {{seconds_at(-1, 12, 31, 23, 59, 59), 0}, "-0001-12-31T23:59:59Z"},
        {{seconds_at(-12345, 6, 7, 8, 9, 10), 7'000'000}, "-12345-06-07T08:09:10.007Z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rfc3339_timestamp(c.instant), c.text) << c.text;
    }
}

// Only the shape is checked for the extreme int64 second counts. The text has a leading sign, a
// trailing Z and at least 21 characters, which shows that the year arithmetic stays well-formed at
// both ends.
TEST(Rfc3339Timestamp, ExtremeSecondCountsStayWellFormed) {
    for (const std::int64_t seconds :
         {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        const std::string text = rfc3339_timestamp(Timestamp{seconds, 0});
        ASSERT_GE(text.size(), 21u) << text;
        EXPECT_TRUE(text.front() == '+' || text.front() == '-') << text;
        EXPECT_EQ(text.back(), 'Z') << text;
    }
}

// -1.5 s splits into -2 seconds plus 500'000'000 nanoseconds, so the nanosecond part stays
// non-negative before the epoch.
TEST(Timestamp, FromClockReadingKeepsNanosecondsBeforeTheEpoch) {
    using namespace std::chrono;
    const system_clock::time_point before_epoch{
        duration_cast<system_clock::duration>(nanoseconds{-1'500'000'000})};
    EXPECT_EQ(Timestamp::from(before_epoch), (Timestamp{-2, 500'000'000}));
    const system_clock::time_point after{
        duration_cast<system_clock::duration>(nanoseconds{1'714'564'800'123'456'789})};
    EXPECT_EQ(rfc3339_timestamp(Timestamp::from(after)), "2024-05-01T12:00:00.123456789Z");
}

} // namespace
} // namespace tallyrig
