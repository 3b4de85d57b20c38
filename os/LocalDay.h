// Today's date in local time, asked as often as bytes come and cheaply.
//
//   LocalDay day;                 // the system's clock and time zone
//   if (day.Today() != counted) ...   // 20261213 for 13 December 2026
//
// The day's bounds are worked out once, with the time zone as it is then,
// and the clock is compared against them: the zone is read again only when
// the clock leaves the day (midnight, or a clock set forward or back) and
// once a minute besides, so that a zone changed in the middle of a day is
// taken up within a minute. Midnight itself is exact: the first moment of a
// day is that day's.
#pragma once

#include <cstdint>
#include <functional>

namespace tillscribe {

class LocalDay {
public:
    // The local day around a moment: [startMs, endMs) in ms since the epoch,
    // and its date as year * 10000 + month * 100 + day.
    struct Bounds {
        std::int64_t startMs = 0;
        std::int64_t endMs = 0;
        std::int32_t date = 0;
    };
    using Clock = std::function<std::int64_t()>;          // ms since the epoch
    using Zone = std::function<Bounds(std::int64_t ms)>;  // the local day around ms

    // How long a day's bounds are trusted without reading the zone again.
    static constexpr std::int64_t kRecheckMs = 60000;

    LocalDay();
    LocalDay(Clock clock, Zone zone);

    std::int32_t Today();

    static std::int64_t SystemMs();
    // The system's zone as it is now (re-read from TZ or /etc/localtime).
    static Bounds SystemBounds(std::int64_t ms);

private:
    Clock clock_;
    Zone zone_;
    Bounds bounds_;
    std::int64_t checkedMs_ = 0;
    bool known_ = false;
};

} // namespace tillscribe
