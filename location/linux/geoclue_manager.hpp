// The location manager of the shipped Linux library: GeoClue2 over the system bus, with gio.
//
// Threading: created, used and destroyed on the main thread; every D-Bus call is asynchronous
// and answers on the default main context, which the host's main thread runs. The delegate is
// notified from there, never from inside one of the manager's own operations.
#pragma once

#include "platform.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GError GError;
typedef void* gpointer;

namespace hx {

// The desktop id GeoClue keys its per-application settings by: the host's bundle identifier,
// else the executable's file name.
std::string geoclueDesktopId(const std::optional<std::string>& bundleId, const std::string& exePath);

class GeoclueManager final : public LocationManager {
public:
    // `recheckUs`: how often, at most, a status query starts a background check of GeoClue's
    // decision (only once GeoClue has decided for this process; see pollLocationServices).
    explicit GeoclueManager(std::string desktopId, int64_t recheckUs = 1'000'000);
    ~GeoclueManager() override;
    GeoclueManager(const GeoclueManager&) = delete;
    GeoclueManager& operator=(const GeoclueManager&) = delete;

    void setDelegate(LocationDelegate* delegate) override { delegate_ = delegate; }
    void setDesiredAccuracy(double metres) override;
    bool pollLocationServices() override;
    int32_t authorizationStatus() override { return auth_; }
    void requestWhenInUseAuthorization() override;
    void requestLocation() override;
    void refresh(std::function<void()> done) override;

    struct Life;  // lets late asynchronous answers find out that the manager has gone
    struct Op;    // one GeoClue client, from CreateClient to DeleteClient

private:
    enum class Bus { Connecting, Up, Failed };
    // A permission request, a fix, or a background check (an Authorize that notifies only a
    // change of what GeoClue decides).
    enum class Kind { Authorize, Fix, Check };

    // The trampolines of GLib callbacks: lifeBox() is user data that alive() turns back into the
    // manager, or null once the manager has gone (GLib frees it with freeBox<Life>);
    // later() calls `fn` on the manager from the main loop after `ms` milliseconds (0: once idle)
    // unless it has gone by then, and returns the source's id.
    gpointer lifeBox() const;
    static GeoclueManager* alive(gpointer lifeBox);
    unsigned later(unsigned ms, void (*fn)(GeoclueManager& self));

    bool enabledNow() const;
    bool decided() const;
    void startCheck();
    void settle();
    void finishWaiters();
    void updateReachable();
    void forget(const std::shared_ptr<Op>& op);
    void connectBus();
    void onConnected(GDBusConnection* bus, const char* error);
    void onBusLost();
    void onNameOwner(bool present);
    void onActivatable(bool activatable);
    void startOp(Kind kind);
    void abandon(std::shared_ptr<Op>& op);
    void runOp(const std::shared_ptr<Op>& op);
    void subscribe(const std::shared_ptr<Op>& op);
    void setUp(const std::shared_ptr<Op>& op, int step);
    void onStarted(const std::shared_ptr<Op>& op);
    void readLocation(const std::shared_ptr<Op>& op, const char* path);
    void onDeactivated(const std::shared_ptr<Op>& op);
    void fail(const std::shared_ptr<Op>& op, const GError* err);
    void endOp(const std::shared_ptr<Op>& op, bool moved, bool failed);

    std::string desktopId_;
    int64_t recheckUs_;
    uint32_t accuracyLevel_;
    LocationDelegate* delegate_ = nullptr;
    std::shared_ptr<Life> life_;
    GCancellable* cancel_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    Bus busState_ = Bus::Connecting;
    unsigned long closedHandler_ = 0;
    unsigned watchId_ = 0;
    std::optional<bool> onBus_;        // GeoClue's name has an owner
    std::optional<bool> activatable_;  // the bus would start GeoClue on demand
    // Whether GeoClue can be reached: unknown until the bus has answered; false from the loss of
    // the bus (through any reconnect attempt) or of GeoClue until GeoClue is seen again.
    std::optional<bool> reachable_;
    bool switchedOff_ = false;         // GeoClue refused: location is off for this user
    int32_t auth_ = kAuthNotDetermined;
    int64_t lastCheck_ = 0;            // monotonic µs of GeoClue's last decision or check
    std::shared_ptr<Op> authOp_;
    std::shared_ptr<Op> fixOp_;
    std::shared_ptr<Op> checkOp_;      // a quiet client that only asks GeoClue's decision again
    std::vector<std::function<void()>> waiters_;  // refresh() calls not yet answered
    unsigned boundTimer_ = 0;
    unsigned settleIdle_ = 0;
};

}  // namespace hx
