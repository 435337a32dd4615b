/*
 * LocApi turns the exported calls into work on the main queue. status() answers at once, running
 * its query on the main thread (through sync() when called from elsewhere). request() and fix()
 * always queue a task. Each task passes its step through inOrder(), so a coordinator refresh in
 * flight finishes before queued steps run, and they run in arrival order. Each decision first
 * answers any earlier pending entry of its kind, then answers at once or begins a ticketed entry
 * whose time-out is queued.
 */
#include "loc_api.hpp"

#include <utility>

namespace hx {

LocApi::LocApi(MainQueue& queue, std::function<bool()> hasUsageString, std::function<HxLoc&()> coordinator)
    : queue_(queue), hasUsageString_(std::move(hasUsageString)), coordinator_(std::move(coordinator)) {}

int32_t LocApi::status() {
    if (!hasUsageString_()) return HX_LOC_NO_USAGE_STRING;
    int32_t result = HX_LOC_NOT_DETERMINED;
    auto query = [&] { result = coordinator_().status(); };
    if (queue_.isMainThread())
        query();
    else
        queue_.sync(query);
    return result;
}

void LocApi::request(hx_loc_request_cb cb) {
    if (!cb) return;
    if (!hasUsageString_()) {
        cb(HX_LOC_NO_USAGE_STRING);
        return;
    }
    // Always queued, also on the main thread, so the callback never runs inside this call.
    queue_.async([this, cb] { permissionTask(cb); });
}

void LocApi::fix(int32_t timeoutMs, hx_loc_fix_cb cb) {
    if (!cb) return;
    if (!hasUsageString_()) {
        cb(0, 0, HX_LOC_NO_USAGE_STRING, 0.0, 0.0);
        return;
    }
    queue_.async([this, timeoutMs, cb] { fixTask(timeoutMs, cb); });
}

// Every step joins the queue; only the first caller with `refresh` set while none is running
// starts a refresh. Later steps wait behind it even if they asked for none.
void LocApi::inOrder(HxLoc& loc, bool refresh, std::function<void()> step) {
    waiting_.push_back(std::move(step));
    if (refreshing_) return;
    if (refresh) {
        refreshing_ = true;
        loc.refresh([this] {
            refreshing_ = false;
            runWaiting();
        });
        return;
    }
    runWaiting();
}

void LocApi::runWaiting() {
    // refreshing_ is checked before each step, so a refresh started meanwhile holds back the
    // remaining steps.
    while (!refreshing_ && !waiting_.empty()) {
        auto step = std::move(waiting_.front());
        waiting_.pop_front();
        step();
    }
}

void LocApi::permissionTask(hx_loc_request_cb cb) {
    HxLoc& loc = coordinator_();
    inOrder(loc, true, [this, &loc, cb] { decideRequest(loc, cb); });
}

void LocApi::fixTask(int32_t timeoutMs, hx_loc_fix_cb cb) {
    HxLoc& loc = coordinator_();
    // An authorized status skips the refresh; any other status is refreshed first, so the fix is
    // decided on GeoClue's latest answer.
    const bool refresh = loc.status() != HX_LOC_AUTHORIZED;
    inOrder(loc, refresh, [this, &loc, timeoutMs, cb] { decideFix(loc, timeoutMs, cb); });
}

void LocApi::decideRequest(HxLoc& loc, hx_loc_request_cb cb) {
    loc.answerRequest();  // an earlier pending request gets the current status, possibly 0
    if (const int32_t now = loc.status(); now != HX_LOC_NOT_DETERMINED) {
        cb(now);
        return;
    }
    const HxLoc::Ticket ticket = loc.beginRequest(cb);
    // Never cancelled: a time-out whose entry was answered finds its ticket stale.
    queue_.after(kRequestTimeoutNs, [&loc, ticket] { loc.expireRequest(ticket); });
}

void LocApi::decideFix(HxLoc& loc, int32_t timeoutMs, hx_loc_fix_cb cb) {
    loc.answerFix();
    const int32_t now = loc.status();
    if (now != HX_LOC_AUTHORIZED) {
        cb(0, 0, now, 0.0, 0.0);  // never asks for permission; that is hx_loc_request's job
        return;
    }
    const HxLoc::Ticket ticket = loc.beginFix(cb);
    queue_.after(fixTimeoutNs(timeoutMs), [&loc, ticket] { loc.expireFix(ticket); });
}

}  // namespace hx
