// The logic behind the three exported functions, with its platform handed in so that tests can
// drive it on a fake queue. exports.cpp binds one instance to the real platform.
//
// Threads: every method may be called on any thread. The usage-string check runs on the calling
// thread; everything touching the coordinator runs as a task on the main queue.
//
// Answers follow the system's current decision: a permission request, and a fix while not
// authorized, first let the manager refresh what it knows (the platform may not announce a change
// of the person's or the system's decision), then proceed as the coordinator's rules say. A fix
// while authorized goes straight to the platform, whose answer carries the status of that moment.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>

#include "hx_loc.hpp"
#include "hxgeo.h"
#include "platform.hpp"

namespace hx {

inline constexpr int64_t kRequestTimeoutNs = 120'000'000'000;

// The fix time-out in nanoseconds: 0 or less counts as 1 ms; 64-bit, so no int32 overflows.
constexpr int64_t fixTimeoutNs(int32_t timeoutMs) {
    return static_cast<int64_t>(timeoutMs <= 0 ? 1 : timeoutMs) * 1'000'000;
}

class LocApi {
public:
    // `coordinator` is called only on the main queue, and only after the guard has passed.
    LocApi(MainQueue& queue, std::function<bool()> hasUsageString, std::function<HxLoc&()> coordinator);

    int32_t status();
    void request(hx_loc_request_cb cb);
    void fix(int32_t timeoutMs, hx_loc_fix_cb cb);

private:
    void permissionTask(hx_loc_request_cb cb);
    void fixTask(int32_t timeoutMs, hx_loc_fix_cb cb);
    void decideRequest(HxLoc& loc, hx_loc_request_cb cb);
    void decideFix(HxLoc& loc, int32_t timeoutMs, hx_loc_fix_cb cb);
    // Runs `step` once every step queued before it has run, after a refresh of the manager when
    // `refresh` is set (or one is already under way), so steps keep the order of their tasks.
    void inOrder(HxLoc& loc, bool refresh, std::function<void()> step);
    void runWaiting();

    MainQueue& queue_;
    std::function<bool()> hasUsageString_;
    std::function<HxLoc&()> coordinator_;
    std::deque<std::function<void()>> waiting_;  // main thread only
    bool refreshing_ = false;
};

}  // namespace hx
