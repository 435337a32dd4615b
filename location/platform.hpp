// The one seam between the platform-free coordinator (HxLoc, LocApi) and the platform.
//
// Two ways to put something else behind it, each where it is the only one that works:
//  - Link-time files, for the functions in namespace platform. The exported C functions take no
//    context, so the shared coordinator must find its queue, Info dictionary and manager by a
//    plain call; CMake picks which files define them (no #ifdef): on Linux, the files of linux/
//    (the main queue; the Info dictionary and the clock; the shipped library's location manager
//    factory), and tests/location/sim_platform.cpp for the test-only factory.
//  - Constructor arguments, for everything the logic uses: HxLoc(manager, clock) and
//    LocApi(queue, usage-string check, coordinator). Unit tests need several instances per
//    process, each on a fake queue with a virtual clock and a simulated manager, which no choice
//    made at link time can give.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hx {

// A serial queue served by the main thread: tasks run one at a time, in the order queued.
class MainQueue {
public:
    using Task = std::function<void()>;
    virtual ~MainQueue() = default;
    virtual bool isMainThread() const = 0;
    // Runs the task on the main thread and returns once it has finished. Not for the main thread.
    virtual void sync(Task task) = 0;
    // Queues the task and returns at once.
    virtual void async(Task task) = 0;
    // Queues the task once `delayNs` nanoseconds have passed.
    virtual void after(int64_t delayNs, Task task) = 0;
};

// One delivered location. `timestamp` is wall-clock seconds since the Unix epoch.
struct Location {
    double latitude = 0.0;
    double longitude = 0.0;
    double timestamp = 0.0;
};

// The three notifications the coordinator handles; delivered on the main thread.
class LocationDelegate {
public:
    virtual ~LocationDelegate() = default;
    virtual void locationManagerDidChangeAuthorization() = 0;
    virtual void didUpdateLocations(const std::vector<Location>& locations) = 0;
    virtual void didFailWithError() = 0;
};

// Platform authorization values (the coordinator maps them to status codes).
enum : int32_t {
    kAuthNotDetermined = 0,
    kAuthRestricted = 1,
    kAuthDenied = 2,
    kAuthAlways = 3,
    kAuthWhenInUse = 4,
};

inline constexpr double kAccuracyKilometer = 1000.0;  // metres

// The platform location manager. Created, used and notified on the main thread only.
class LocationManager {
public:
    virtual ~LocationManager() = default;
    virtual void setDelegate(LocationDelegate* delegate) = 0;
    virtual void setDesiredAccuracy(double metres) = 0;
    // Whether location services are on, from what the manager knows now. Not a plain getter: it
    // may also start a background re-check of the system's decision (a platform that is not told
    // of changes has to ask), whose outcome arrives later as an authorization change. Never blocks.
    virtual bool pollLocationServices() = 0;
    virtual int32_t authorizationStatus() = 0;    // one of kAuth*; never blocks
    virtual void requestWhenInUseAuthorization() = 0;  // returns at once
    virtual void requestLocation() = 0;                // returns at once
    // Brings the two answers above up to date with the system's current decision, without asking
    // the person anything new, then calls `done` once, on the main thread, possibly inside this
    // call. Bounded: `done` comes even when the system does not answer.
    virtual void refresh(std::function<void()> done) = 0;
};

namespace platform {
MainQueue& mainQueue();
std::unique_ptr<LocationManager> makeLocationManager();   // on the main thread
// The host application's Info dictionary: whether any of the top-level keys is present (from one
// reading of the file), and a string value (for the desktop id). Read afresh on every call; a
// missing file has no keys.
bool infoHasAnyKey(std::initializer_list<const char*> keys);
std::optional<std::string> infoString(const char* key);
// Wall-clock seconds since the Unix epoch (what a location's timestamp is measured against).
double now();
}  // namespace platform

}  // namespace hx
