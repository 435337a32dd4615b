// How often halvix-video reloads the page after the page's process ended: at most kMaxReloads in
// any kWindow. A page that takes its process down again at once (a crash on load, a page that
// eats memory until it is killed) would otherwise be reloaded forever, using the CPU and memory
// the reloads are meant to win back.
#pragma once

#include <array>
#include <chrono>

namespace hxv {

class ReloadBudget {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMaxReloads = 3;
    static constexpr Clock::duration kWindow = std::chrono::minutes(1);

    // Whether a reload at `now` is within the budget; if it is, it is counted. A refused reload
    // is not counted, so reloads resume once the oldest counted one is kWindow old. `now` never
    // goes back (a steady clock).
    bool take(Clock::time_point now);

private:
    std::array<Clock::time_point, kMaxReloads> m_times{};  // ring of the last reloads
    int m_count = 0;                                        // how many of m_times are set
    int m_oldest = 0;                                       // index of the oldest, once full
};

}  // namespace hxv
