// HxLoc: the one owner of the platform location manager. It maps the platform's authorization to
// the status code and holds at most one pending permission request and one pending fix, each
// answered exactly once: the pending slots are its own, changed only through begin, answer and
// expire. Main thread only: no locks, no thread changes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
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
    // Names one pending request or fix, for its time-out: expiring a ticket whose entry has been
    // answered (and perhaps replaced by a newer one) does nothing.
    using Ticket = uint64_t;

    // Becomes the manager's delegate and asks it for kilometre accuracy.
    HxLoc(std::unique_ptr<LocationManager> manager, Clock now);
    HxLoc(const HxLoc&) = delete;
    HxLoc& operator=(const HxLoc&) = delete;

    // The process-wide instance on the platform's manager, created on first use, never released.
    static HxLoc& shared();

    // The status code of now. Through pollLocationServices, it may start a background re-check.
    int32_t status();
    // The manager's refresh (platform.hpp): `done` once what it knows is up to date.
    void refresh(std::function<void()> done);

    // The permission request. begin answers a pending one first (with the status of now), makes
    // `cb` the pending one and asks the manager; answer calls the pending one, if any, with the
    // status of now; expire does so only if `ticket` still names the pending one. The slot is
    // empty before its callback runs, so a callback may begin again.
    Ticket beginRequest(hx_loc_request_cb cb);
    void answerRequest();
    void expireRequest(Ticket ticket);
    bool requestPending() const { return request_.cb != nullptr; }

    // The fix, likewise: begin asks the manager for one location. answerFix() answers without a
    // location (ok 0), the other form with one.
    Ticket beginFix(hx_loc_fix_cb cb);
    void answerFix();
    void answerFix(double lat, double lng, int64_t ageMs);
    void expireFix(Ticket ticket);
    bool fixPending() const { return fix_.cb != nullptr; }

    void locationManagerDidChangeAuthorization() override;
    void didUpdateLocations(const std::vector<Location>& locations) override;
    void didFailWithError() override;

private:
    void fix(int32_t ok, double lat, double lng, int64_t ageMs);

    // At most one pending entry: pending exactly while `cb` is set. The ticket grows by one at
    // every answer, so a time-out can tell whether its entry is still the pending one.
    template <class Cb>
    struct Slot {
        Cb cb = nullptr;
        Ticket ticket = 0;
        Ticket hold(Cb c) {
            cb = c;
            return ticket;
        }
        // Empties the slot and spends its ticket; the callback that was pending, or null.
        Cb take() {
            const Cb c = std::exchange(cb, nullptr);
            if (c) ++ticket;
            return c;
        }
    };

    const std::unique_ptr<LocationManager> manager_;
    Clock now_;
    Slot<hx_loc_request_cb> request_;
    Slot<hx_loc_fix_cb> fix_;
};

// Milliseconds from `timestamp` (epoch seconds) to `now`, truncated; never negative.
int64_t locationAgeMs(double timestamp, double now);

}  // namespace hx
