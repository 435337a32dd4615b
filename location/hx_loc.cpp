/*
 * Implements the coordinator: it maps platform authorization to status codes, turns location
 * timestamps into ages, and routes the manager's delegate events to the one pending request or
 * fix. Each begin first answers any pending entry of its kind, then holds the new callback and
 * asks the manager. Answering takes the callback out of its slot before calling it and spends its
 * ticket, so a later expire with the old ticket does nothing.
 */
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

// Example: timestamp 100.0 and now 100.0045 give interval -0.0045, so ms is 4.5 and the age is 4.
// A future timestamp or an age under 1 ms gives 0.
int64_t locationAgeMs(double timestamp, double now) {
    const double interval = timestamp - now;  // negative for a moment in the past
    const double ms = -(interval * 1000.0);
    // Also keeps NaN and values from 2^63 up away from the (otherwise undefined) conversion.
    if (!(ms >= 1.0)) return 0;
    if (ms >= 0x1p63) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(ms);  // truncates toward zero
}

HxLoc::HxLoc(std::unique_ptr<LocationManager> m, Clock now) : manager_(std::move(m)), now_(std::move(now)) {
    manager_->setDelegate(this);
    manager_->setDesiredAccuracy(kAccuracyKilometer);
}

int32_t HxLoc::status() {
    if (!manager_->pollLocationServices()) return HX_LOC_DENIED;
    return hxMapStatus(manager_->authorizationStatus());
}

void HxLoc::refresh(std::function<void()> done) { manager_->refresh(std::move(done)); }

// The old callback is answered first because hold overwrites it. Answering also bumps the ticket,
// so the ticket returned here differs from the old one.
HxLoc::Ticket HxLoc::beginRequest(hx_loc_request_cb cb) {
    answerRequest();
    const Ticket ticket = request_.hold(cb);
    manager_->requestWhenInUseAuthorization();
    return ticket;
}

void HxLoc::answerRequest() {
    if (const hx_loc_request_cb cb = request_.take()) cb(status());
}

void HxLoc::expireRequest(Ticket ticket) {
    if (ticket == request_.ticket) answerRequest();
}

HxLoc::Ticket HxLoc::beginFix(hx_loc_fix_cb cb) {
    answerFix();
    const Ticket ticket = fix_.hold(cb);
    manager_->requestLocation();
    return ticket;
}

void HxLoc::answerFix() { fix(0, 0.0, 0.0, 0); }

void HxLoc::answerFix(double lat, double lng, int64_t ageMs) { fix(1, lat, lng, ageMs); }

void HxLoc::expireFix(Ticket ticket) {
    if (ticket == fix_.ticket) answerFix();
}

void HxLoc::fix(int32_t ok, double lat, double lng, int64_t ageMs) {
    if (const hx_loc_fix_cb cb = fix_.take()) cb(ok, ageMs, status(), lat, lng);
}

// A change that still reads as not determined leaves the request waiting for its time-out.
void HxLoc::locationManagerDidChangeAuthorization() {
    if (requestPending() && status() != HX_LOC_NOT_DETERMINED) answerRequest();
}

// An empty list is answered like a failure. Otherwise only the last location is delivered.
void HxLoc::didUpdateLocations(const std::vector<Location>& locations) {
    if (locations.empty()) return answerFix();
    const Location& last = locations.back();
    answerFix(last.latitude, last.longitude, locationAgeMs(last.timestamp, now_()));
}

void HxLoc::didFailWithError() { answerFix(); }

}  // namespace hx
