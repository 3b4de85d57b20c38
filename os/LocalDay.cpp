#include "LocalDay.h"

#include <ctime>

namespace tillscribe {

LocalDay::LocalDay() : LocalDay(SystemMs, SystemBounds) {}

LocalDay::LocalDay(Clock clock, Zone zone) : clock_(std::move(clock)), zone_(std::move(zone)) {}

std::int32_t LocalDay::Today()
{
    const std::int64_t now = clock_();
    if (!known_ || now < bounds_.startMs || now >= bounds_.endMs || now < checkedMs_
        || now - checkedMs_ >= kRecheckMs) {
        bounds_ = zone_(now);
        checkedMs_ = now;
        known_ = true;
    }
    return bounds_.date;
}

std::int64_t LocalDay::SystemMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

LocalDay::Bounds LocalDay::SystemBounds(std::int64_t ms)
{
    ::tzset();
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    const std::time_t moment = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&moment, &local);
    Bounds bounds;
    bounds.date = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    // Midnight at either end, whatever daylight saving does in between.
    std::tm start = local;
    start.tm_hour = start.tm_min = start.tm_sec = 0;
    start.tm_isdst = -1;
    std::tm end = start;
    end.tm_mday += 1;
    bounds.startMs = static_cast<std::int64_t>(std::mktime(&start)) * 1000;
    bounds.endMs = static_cast<std::int64_t>(std::mktime(&end)) * 1000;
    // A zone whose midnight does not exist (a jump at 00:00) has mktime
    // pick a moment near it; the moment asked about is inside in any case.
    if (bounds.startMs > ms)
        bounds.startMs = ms;
    if (bounds.endMs <= ms)
        bounds.endMs = ms + 1;
    return bounds;
}

} // namespace tillscribe
