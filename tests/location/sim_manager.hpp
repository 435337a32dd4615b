// A simulated location manager: deterministic, scripted by the test, delivering its notifications
// on the main queue it is given. Test code only; never the shipped manager.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform.hpp"

namespace hx::sim {

struct SimLocation {
    double latitude = 0.0;
    double longitude = 0.0;
    double ageSeconds = 0.0;  // how long before delivery it was taken (negative: in the future)
};

struct Script {
    bool servicesEnabled = true;
    int32_t authorization = kAuthNotDetermined;
    // What the user answers to a permission request, and when; nullopt: never.
    std::optional<int32_t> permissionAnswer;
    int64_t permissionDelayNs = 0;
    // What a location request yields, and when.
    enum class Fix { Never, Deliver, Fail } fix = Fix::Never;
    std::vector<SimLocation> locations;  // Deliver with an empty list delivers an empty list
    int64_t fixDelayNs = 0;
    // Random mode (seeded): decisions, their later revocation, and location outcomes (deliver,
    // empty, fail or never) with delays up to maxDelayNs. Every permission request is eventually
    // answered with a non-zero value, so a pending request never waits for its 120 s time-out.
    bool random = false;
    uint64_t seed = 1;
    int64_t maxDelayNs = 20'000'000;
};

// "key=value,..." with keys services, auth, perm (value or "never"), permDelayMs,
// fix (never|deliver|fail), loc (lat:lng:ageSeconds, repeatable), fixDelayMs, random, seed,
// maxDelayMs. Unknown keys and bad values are ignored.
Script parseScript(const std::string& text);

class SimManager final : public LocationManager {
public:
    using Clock = std::function<double()>;  // epoch seconds, for the locations' timestamps
    using Log = std::function<void(const char* event)>;

    SimManager(MainQueue& queue, Script script, Clock now, Log log = {});

    void setDelegate(LocationDelegate* delegate) override { delegate_ = delegate; }
    void setDesiredAccuracy(double metres) override { accuracy_ = metres; }
    bool pollLocationServices() override { return script_.servicesEnabled; }
    int32_t authorizationStatus() override { return script_.authorization; }
    void requestWhenInUseAuthorization() override;
    void requestLocation() override;
    // Calls `done` at once, or keeps it until releaseRefreshes() while holdRefresh is set.
    void refresh(std::function<void()> done) override;

    // Test controls, main thread only. Changing the authorization notifies the delegate later,
    // on the queue, as the platform would.
    void changeAuthorization(int32_t value, int64_t delayNs = 0);
    void setServicesEnabled(bool on) { script_.servicesEnabled = on; }
    Script& script() { return script_; }

    double desiredAccuracy() const { return accuracy_; }
    int permissionRequests() const { return permissionRequests_; }
    int locationRequests() const { return locationRequests_; }
    int refreshes() const { return refreshes_; }
    // A platform that learns a decision only when it asks: the next refresh finds these values.
    bool holdRefresh = false;
    void releaseRefreshes();

private:
    void deliver(const std::vector<SimLocation>& locations, int64_t delayNs);
    void fail(int64_t delayNs);
    int64_t randomDelay();

    MainQueue& queue_;
    Script script_;
    Clock now_;
    Log log_;
    std::mt19937_64 rng_;
    LocationDelegate* delegate_ = nullptr;
    double accuracy_ = 0.0;
    int permissionRequests_ = 0;
    int locationRequests_ = 0;
    int refreshes_ = 0;
    std::vector<std::function<void()>> heldRefreshes_;
};

}  // namespace hx::sim
