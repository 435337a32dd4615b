/*
 * Simulates a location manager from a Script: parseScript builds one from comma-separated
 * key=value text, and SimManager plays it back through the main queue's after() timers. Permission
 * and location requests are counted, then schedule authorization changes, deliveries or failures
 * at scripted or random delays, and each timer tells the delegate, if one is set, when it fires.
 * In random mode one generator seeded from the script picks decisions, outcomes and delays.
 * refresh completes at once, or while holdRefresh is set waits until releaseRefreshes.
 */
#include "sim_manager.hpp"

#include <cstdlib>
#include <sstream>
#include <utility>

namespace hx::sim {

namespace {

// Succeeds only when strtod consumed the whole non-empty string, so "1.5x" and "" fail; out is
// overwritten either way.
bool parseDouble(const std::string& s, double& out) {
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return !s.empty() && end && *end == '\0';
}

bool parseInt(const std::string& s, int64_t& out) {
    char* end = nullptr;
    out = std::strtoll(s.c_str(), &end, 10);
    return !s.empty() && end && *end == '\0';
}

}  // namespace

// Items without '=', unknown keys and unparsable values are skipped and leave the defaults; a
// later item overrides an earlier one for the same key, and each loc item appends. Example:
// "auth=3,perm=never,fixDelayMs=20" gives authorization 3, no permission answer and fixDelayNs
// 20'000'000.
Script parseScript(const std::string& text) {
    Script script;
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
        const auto eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        int64_t n = 0;
        if (key == "services" && parseInt(value, n)) script.servicesEnabled = n != 0;
        else if (key == "auth" && parseInt(value, n)) script.authorization = static_cast<int32_t>(n);
        else if (key == "perm" && value == "never") script.permissionAnswer.reset();
        else if (key == "perm" && parseInt(value, n)) script.permissionAnswer = static_cast<int32_t>(n);
        else if (key == "permDelayMs" && parseInt(value, n)) script.permissionDelayNs = n * 1'000'000;
        else if (key == "fix" && value == "never") script.fix = Script::Fix::Never;
        else if (key == "fix" && value == "deliver") script.fix = Script::Fix::Deliver;
        else if (key == "fix" && value == "fail") script.fix = Script::Fix::Fail;
        else if (key == "fixDelayMs" && parseInt(value, n)) script.fixDelayNs = n * 1'000'000;
        else if (key == "random" && parseInt(value, n)) script.random = n != 0;
        else if (key == "seed" && parseInt(value, n)) script.seed = static_cast<uint64_t>(n);
        else if (key == "maxDelayMs" && parseInt(value, n)) script.maxDelayNs = n * 1'000'000;
        else if (key == "loc") {
            std::stringstream parts(value);
            std::string lat, lng, age;
            SimLocation loc;
            // Latitude and longitude end at ':' while the age takes the rest, so "1:2:3:4" leaves
            // "3:4" for the age, which fails; any field that fails drops the whole location.
            if (std::getline(parts, lat, ':') && std::getline(parts, lng, ':') && std::getline(parts, age) &&
                parseDouble(lat, loc.latitude) && parseDouble(lng, loc.longitude) &&
                parseDouble(age, loc.ageSeconds))
                script.locations.push_back(loc);
        }
    }
    return script;
}

SimManager::SimManager(MainQueue& queue, Script script, Clock now, Log log)
    : queue_(queue), script_(std::move(script)), now_(std::move(now)), log_(std::move(log)), rng_(script_.seed) {
    if (log_) log_("create");
}

int64_t SimManager::randomDelay() {
    return std::uniform_int_distribution<int64_t>(0, script_.maxDelayNs)(rng_);
}

// The authorization changes only when the timer fires, right before the delegate is told, so a
// query until then still sees the old value.
void SimManager::changeAuthorization(int32_t value, int64_t delayNs) {
    queue_.after(delayNs, [this, value] {
        script_.authorization = value;
        if (delegate_) delegate_->locationManagerDidChangeAuthorization();
    });
}

void SimManager::requestWhenInUseAuthorization() {
    ++permissionRequests_;
    if (log_) log_("permission");
    if (script_.random) {
        // A decision, later revoked, so that new requests find the status 0 again.
        const int32_t decision = std::uniform_int_distribution<int32_t>(kAuthRestricted, kAuthWhenInUse)(rng_);
        const int64_t at = randomDelay();
        changeAuthorization(decision, at);
        changeAuthorization(kAuthNotDetermined, at + randomDelay());
        return;
    }
    // With no scripted answer nothing is scheduled, so the request stays undecided until its
    // time-out.
    if (script_.permissionAnswer) changeAuthorization(*script_.permissionAnswer, script_.permissionDelayNs);
}

void SimManager::requestLocation() {
    ++locationRequests_;
    if (log_) log_("location");
    if (!script_.random) {
        if (script_.fix == Script::Fix::Deliver) deliver(script_.locations, script_.fixDelayNs);
        if (script_.fix == Script::Fix::Fail) fail(script_.fixDelayNs);
        return;
    }
    // Four equally likely outcomes: real locations, an empty delivery, a failure, or silence.
    switch (std::uniform_int_distribution<int>(0, 3)(rng_)) {
    case 0: {
        std::vector<SimLocation> locations(std::uniform_int_distribution<size_t>(1, 3)(rng_));
        for (auto& loc : locations) {
            loc.latitude = std::uniform_real_distribution<double>(-90.0, 90.0)(rng_);
            loc.longitude = std::uniform_real_distribution<double>(-180.0, 180.0)(rng_);
            // Ages may be negative, which puts a location's timestamp after the current time.
            loc.ageSeconds = std::uniform_real_distribution<double>(-1.0, 60.0)(rng_);
        }
        deliver(locations, randomDelay());
        break;
    }
    case 1: deliver({}, randomDelay()); break;
    case 2: fail(randomDelay()); break;
    default: break;  // never answers: the fix's time-out does
    }
}

// Counted even when held, so tests can see a refresh that has not completed yet.
void SimManager::refresh(std::function<void()> done) {
    ++refreshes_;
    if (holdRefresh) {
        heldRefreshes_.push_back(std::move(done));
        return;
    }
    done();
}

void SimManager::releaseRefreshes() {
    // The list is moved out before the calls, so a callback that calls refresh again adds to a
    // fresh list instead of the vector being iterated.
    auto held = std::move(heldRefreshes_);
    heldRefreshes_.clear();
    for (auto& done : held) done();
}

void SimManager::deliver(const std::vector<SimLocation>& locations, int64_t delayNs) {
    // The locations are captured by value because the caller's vector, often a temporary, is gone
    // when the timer fires.
    queue_.after(delayNs, [this, locations] {
        std::vector<Location> delivered;
        // Timestamps are taken when the timer fires: an age of 3 s delivered at t = 10 s becomes
        // timestamp 7.
        const double now = now_();
        for (const auto& loc : locations) delivered.push_back({loc.latitude, loc.longitude, now - loc.ageSeconds});
        if (delegate_) delegate_->didUpdateLocations(delivered);
    });
}

void SimManager::fail(int64_t delayNs) {
    queue_.after(delayNs, [this] {
        if (delegate_) delegate_->didFailWithError();
    });
}

}  // namespace hx::sim
