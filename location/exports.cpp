// The C boundary of libhxgeo: the three exported functions, the usage-string guard and the shared
// coordinator, bound to the platform of platform.hpp. No exception leaves this file.
#include "hxgeo.h"
#include "hx_loc.hpp"
#include "loc_api.hpp"
#include "platform.hpp"

namespace hx {

namespace {

// Looked up afresh on every call, on the calling thread: the host may install its declaration late.
// Either key will do, so one reading of the Info dictionary answers for both.
bool hxHasUsageString() {
    return platform::infoHasAnyKey({"NSLocationUsageDescription", "NSLocationWhenInUseUsageDescription"});
}

// Never destroyed: tasks and time-outs may still refer to it while the process exits.
LocApi& api() {
    static LocApi* const instance = new LocApi(platform::mainQueue(), hxHasUsageString, [] () -> HxLoc& {
        return HxLoc::shared();
    });
    return *instance;
}

}  // namespace

HxLoc& HxLoc::shared() {
    static HxLoc* const instance = new HxLoc(platform::makeLocationManager(), platform::now);
    return *instance;
}

}  // namespace hx

extern "C" {

HXGEO_API int32_t hx_loc_status(void) {
    try {
        return hx::api().status();
    } catch (...) {
        return HX_LOC_NOT_DETERMINED;
    }
}

HXGEO_API void hx_loc_request(hx_loc_request_cb cb) {
    try {
        hx::api().request(cb);
    } catch (...) {
    }
}

HXGEO_API void hx_loc_fix(int32_t timeout_ms, hx_loc_fix_cb cb) {
    try {
        hx::api().fix(timeout_ms, cb);
    } catch (...) {
    }
}

}  // extern "C"
