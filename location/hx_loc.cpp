#include "hx_loc.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace hx {

int32_t hxMapStatus(int32_t platformValue) {
    switch (platformValue) {
    case kAuthRestricted: return HX_LOC_RESTRICTED;
    case kAuthDenied: return HX_LOC_DENIED;
    case kAuthAlways:
    case kAuthWhenInUse: return HX_LOC_AUTHORIZED;
    default: return HX_LOC_NOT_DETERMINED;
    }
}

int64_t locationAgeMs(double timestamp, double now) {
    const double interval = timestamp - now;  // negative for a moment in the past
    const double ms = -(interval * 1000.0);
    // Also keeps NaN and values from 2^63 up away from the (otherwise undefined) conversion.
    if (!(ms >= 1.0)) return 0;
    if (ms >= 0x1p63) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(ms);  // truncates toward zero
}

HxLoc::HxLoc(std::unique_ptr<LocationManager> m, Clock now) : manager(std::move(m)), now_(std::move(now)) {
    manager->setDelegate(this);
    manager->setDesiredAccuracy(kAccuracyKilometer);
}

int32_t HxLoc::status() {
    if (!manager->locationServicesEnabled()) return HX_LOC_DENIED;
    return hxMapStatus(manager->authorizationStatus());
}

void HxLoc::fireRequest() {
    const hx_loc_request_cb cb = requestCb;
    if (!cb) return;
    requestCb = nullptr;
    ++requestGen;
    cb(status());
}

void HxLoc::fireFixOk(int32_t ok, double lat, double lng, int64_t age) {
    const hx_loc_fix_cb cb = fixCb;
    if (!cb) return;
    fixCb = nullptr;
    ++fixGen;
    cb(ok, age, status(), lat, lng);
}

void HxLoc::locationManagerDidChangeAuthorization() {
    if (requestCb && status() != HX_LOC_NOT_DETERMINED) fireRequest();
}

void HxLoc::didUpdateLocations(const std::vector<Location>& locations) {
    if (locations.empty()) {
        fireFixOk(0, 0.0, 0.0, 0);
        return;
    }
    const Location& last = locations.back();
    fireFixOk(1, last.latitude, last.longitude, locationAgeMs(last.timestamp, now_()));
}

void HxLoc::didFailWithError() { fireFixOk(0, 0.0, 0.0, 0); }

}  // namespace hx
