#include "LocalDay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace tillscribe {
namespace {

constexpr std::int64_t kMinute = 60 * 1000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr std::int64_t kDay = 24 * kHour;

// A zone a fixed offset from UTC that a test can change, counting how often
// it is read; dates are day numbers since the epoch.
struct FakeZone {
    std::int64_t offsetMs = 0;
    int reads = 0;
    LocalDay::Bounds operator()(std::int64_t ms)
    {
        ++reads;
        const std::int64_t local = ms + offsetMs;
        const std::int64_t day = local >= 0 ? local / kDay : -((-local + kDay - 1) / kDay);
        return {day * kDay - offsetMs, (day + 1) * kDay - offsetMs, static_cast<std::int32_t>(day)};
    }
};

TEST(LocalDayTest, FollowsTheClockAndTheZoneAcrossMidnight)
{
    std::int64_t now = 0;
    FakeZone zone;
    LocalDay day([&now] { return now; }, [&zone](std::int64_t ms) { return zone(ms); });
    const std::int64_t midnight = 20000 * kDay;

    // The clock's steps, in order, and the day each must see.
    struct Step {
        const char *what;
        std::int64_t at;
        std::int64_t offsetMs; // the zone from this step on
        std::int32_t date;
    } steps[] = {
        {"an hour before midnight", midnight - kHour, 0, 19999},
        {"the last millisecond of the day", midnight - 1, 0, 19999},
        {"midnight exactly", midnight, 0, 20000},
        {"the clock set back over midnight", midnight - 10 * kMinute, 0, 19999},
        {"the clock set forward a day", midnight + kDay + kHour, 0, 20001},
        {"late in that day", midnight + kDay + 22 * kHour, 0, 20001},
        {"the zone moved two hours east, not yet a minute on", midnight + kDay + 22 * kHour + 30000, 2 * kHour,
         20001},
        {"the moved zone taken up within a minute", midnight + kDay + 22 * kHour + 30000 + kMinute, 2 * kHour,
         20002},
        {"the moved zone's midnight", midnight + 2 * kDay + 22 * kHour, 2 * kHour, 20003},
    };
    for (const Step &step : steps) {
        now = step.at;
        zone.offsetMs = step.offsetMs;
        EXPECT_EQ(day.Today(), step.date) << step.what;
    }
}

TEST(LocalDayTest, ReadsTheZoneOnlyAtTheDaysEndsAndOnceAMinute)
{
    std::int64_t now = 20000 * kDay + kHour;
    FakeZone zone;
    LocalDay day([&now] { return now; }, [&zone](std::int64_t ms) { return zone(ms); });
    for (int i = 0; i < 1000; ++i, now += 50)
        EXPECT_EQ(day.Today(), 20000);
    EXPECT_EQ(zone.reads, 1) << "50 s of reads within one day";
}

// The system's zone: a day of 23 hours where daylight saving begins, and the
// date at both of its ends.
TEST(LocalDayTest, SystemBoundsAreLocalMidnights)
{
    const char *old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    // 2026-03-08 12:00 EDT is 16:00 UTC; the day began at 05:00 UTC (EST)
    // and ends at 04:00 UTC the next day (EDT).
    const std::int64_t noonUtc = 1772985600000LL; // 2026-03-08 16:00 UTC
    const LocalDay::Bounds bounds = LocalDay::SystemBounds(noonUtc);
    EXPECT_EQ(bounds.date, 20260308);
    EXPECT_EQ(bounds.endMs - bounds.startMs, 23 * kHour);
    EXPECT_EQ(bounds.startMs, noonUtc - 11 * kHour);
    EXPECT_EQ(LocalDay::SystemBounds(bounds.endMs).date, 20260309);
    EXPECT_EQ(LocalDay::SystemBounds(bounds.endMs - 1).date, 20260308);
    if (old)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

} // namespace
} // namespace tillscribe
