// HxLoc: the one owner of the platform location manager. It maps the platform's authorization to
// the status code and holds at most one pending permission request and one pending fix, each
// answered exactly once. Main thread only: no locks, no thread changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "hxgeo.h"
#include "platform.hpp"

namespace hx {

// Platform authorization value -> status code; unknown values count as not determined.
int32_t hxMapStatus(int32_t platformValue);

class HxLoc final : public LocationDelegate {
public:
    // Wall-clock seconds since the Unix epoch, the scale of Location::timestamp.
    using Clock = std::function<double()>;

    // Becomes the manager's delegate and asks it for kilometre accuracy.
    HxLoc(std::unique_ptr<LocationManager> manager, Clock now);
    HxLoc(const HxLoc&) = delete;
    HxLoc& operator=(const HxLoc&) = delete;

    // The process-wide instance on the platform's manager, created on first use, never released.
    static HxLoc& shared();

    int32_t status();
    // Empty the slot, move its generation on, then call the callback with the status of now.
    // Nothing happens when the slot is empty.
    void fireRequest();
    void fireFixOk(int32_t ok, double lat, double lng, int64_t age);

    void locationManagerDidChangeAuthorization() override;
    void didUpdateLocations(const std::vector<Location>& locations) override;
    void didFailWithError() override;

    // The slots. A slot is pending exactly while its callback is non-null; its generation grows
    // by one at every answer, so a time-out can tell whether its entry is still the pending one.
    const std::unique_ptr<LocationManager> manager;
    hx_loc_request_cb requestCb = nullptr;
    uint64_t requestGen = 0;
    hx_loc_fix_cb fixCb = nullptr;
    uint64_t fixGen = 0;

private:
    Clock now_;
};

// Milliseconds from `timestamp` (epoch seconds) to `now`, truncated; never negative.
int64_t locationAgeMs(double timestamp, double now);

}  // namespace hx
