// The logic behind the three exported functions, with its platform handed in so that tests can
// drive it on a fake queue. exports.cpp binds one instance to the real platform.
//
// Threads: every method may be called on any thread. The usage-string check runs on the calling
// thread; everything touching the coordinator runs as a task on the main queue.
#pragma once

#include <cstdint>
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

    MainQueue& queue_;
    std::function<bool()> hasUsageString_;
    std::function<HxLoc&()> coordinator_;
};

}  // namespace hx
