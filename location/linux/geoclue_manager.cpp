// GeoClue2 behind hx::LocationManager.
//
// Each request is one GeoClue client of our own (CreateClient, never the shared GetClient a
// host may also hold): set DesktopId and the accuracy, subscribe, Start, and Stop plus
// DeleteClient once answered. A successful Start means the person (through the agent) or the
// configuration lets this application locate; a refusal tells why only in its message: every
// denial is org.freedesktop.DBus.Error.AccessDenied, and "Geolocation disabled for UID …" is the
// one that means location is switched off for the user (GeoClue 2.6).
//
// Threading: main thread only. Every D-Bus call is asynchronous and answers on the default
// main context; the delegate is notified from those answers, never from inside a call made on
// the manager, so a delegate may call back into it.
#include "geoclue_manager.hpp"

#include <gio/gio.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

namespace hx {

namespace {

constexpr const char* kService = "org.freedesktop.GeoClue2";
constexpr const char* kManagerPath = "/org/freedesktop/GeoClue2/Manager";
constexpr const char* kManagerIface = "org.freedesktop.GeoClue2.Manager";
constexpr const char* kClientIface = "org.freedesktop.GeoClue2.Client";
constexpr const char* kLocationIface = "org.freedesktop.GeoClue2.Location";
constexpr const char* kPropsIface = "org.freedesktop.DBus.Properties";
constexpr uint32_t kLevelCity = 4;   // GCLUE_ACCURACY_LEVEL_CITY
constexpr uint32_t kLevelExact = 8;  // GCLUE_ACCURACY_LEVEL_EXACT
// Explicit time-outs for every call. CreateClient gets no answer at all while no agent is
// registered for the user; Start may wait for an interactive agent to ask the person.
constexpr int kCallMs = 30'000;
constexpr int kStartMs = 300'000;
// A started client whose location never comes (the geolocation service is down) is given up
// silently after this long, so GeoClue does not keep locating for us; the host's own fix
// time-out is what answers the host.
constexpr unsigned kFixGiveUpS = 120;
// How long a refresh waits for GeoClue's answer before the caller proceeds on what is known.
// GeoClue answers a check in 5-20 ms here (2.6); it never answers while no agent is registered.
constexpr unsigned kRefreshBoundMs = 1000;

using Reply = std::function<void(GVariant* reply, const GError* error)>;

// An asynchronous method call whose answer goes to `done` (if any) on the main context.
void call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
          GVariant* args, int timeoutMs, GCancellable* cancel, Reply done = {}) {
    g_dbus_connection_call(
        bus, dest, path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, timeoutMs, cancel,
        [](GObject* src, GAsyncResult* res, gpointer ud) {
            std::unique_ptr<Reply> done(static_cast<Reply*>(ud));
            GError* err = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
            if (*done) (*done)(reply, err);
            if (reply) g_variant_unref(reply);
            if (err) g_error_free(err);
        },
        new Reply(std::move(done)));
}

std::string remoteErrorName(const GError* err) {
    gchar* name = g_dbus_error_get_remote_error(err);
    std::string out = name ? name : "";
    g_free(name);
    return out;
}

template <class T>
void deleteBox(gpointer p) {
    delete static_cast<T*>(p);
}

// GLib user data that keeps an object alive for as long as GLib holds the callback.
template <class T>
gpointer box(const std::shared_ptr<T>& p) {
    return new std::shared_ptr<T>(p);
}
template <class T>
const std::shared_ptr<T>& unbox(gpointer ud) {
    return *static_cast<std::shared_ptr<T>*>(ud);
}
template <class T>
void freeBox(gpointer ud) {
    deleteBox<std::shared_ptr<T>>(ud);
}

}  // namespace

std::string geoclueDesktopId(const std::optional<std::string>& bundleId, const std::string& exePath) {
    if (bundleId && !bundleId->empty()) return *bundleId;
    std::string name = std::filesystem::path(exePath).filename().string();
    return name.empty() ? std::string("hxgeo") : name;
}

struct GeoclueManager::Life {
    GeoclueManager* self;
};

// Every GLib callback of the manager's own carries a Life, never the manager: the manager may be
// gone by the time GLib calls back.
gpointer GeoclueManager::lifeBox() const { return box(life_); }

GeoclueManager* GeoclueManager::alive(gpointer lifeBox) { return unbox<Life>(lifeBox)->self; }

unsigned GeoclueManager::later(unsigned ms, void (*fn)(GeoclueManager& self)) {
    struct Hop {
        std::shared_ptr<Life> life;
        void (*fn)(GeoclueManager&);
    };
    const GSourceFunc run = [](gpointer ud) -> gboolean {
        const auto* hop = static_cast<Hop*>(ud);
        if (GeoclueManager* self = hop->life->self) hop->fn(*self);
        return G_SOURCE_REMOVE;
    };
    auto* hop = new Hop{life_, fn};
    return ms ? g_timeout_add_full(G_PRIORITY_DEFAULT, ms, run, hop, deleteBox<Hop>)
              : g_idle_add_full(G_PRIORITY_DEFAULT, run, hop, deleteBox<Hop>);
}

struct GeoclueManager::Op {
    Op(Kind k, GeoclueManager* o) : kind(k), owner(o) {}
    ~Op() {
        if (bus) g_object_unref(bus);
    }
    Op(const Op&) = delete;
    Op& operator=(const Op&) = delete;

    Kind kind;
    // Null once answered or abandoned: Stop/DeleteClient are then sent (or due as soon as
    // CreateClient answers), and no answer of GeoClue's reaches the manager any more.
    GeoclueManager* owner;
    GDBusConnection* bus = nullptr;  // set once the client is being created
    std::string client;              // the client's object path, once created
    unsigned subUpdated = 0;
    unsigned subProps = 0;
    unsigned giveUp = 0;
    bool started = false;

    // Leaves the manager and releases GeoClue's client; no notification. Safe to call more than
    // once.
    void release() {
        if (!owner) return;
        owner = nullptr;
        if (subUpdated) g_dbus_connection_signal_unsubscribe(bus, subUpdated);
        if (subProps) g_dbus_connection_signal_unsubscribe(bus, subProps);
        if (giveUp) g_source_remove(giveUp);
        subUpdated = subProps = giveUp = 0;
        if (client.empty()) return;  // CreateClient still in flight: its answer deletes the client
        if (started) call(bus, kService, client.c_str(), kClientIface, "Stop", nullptr, kCallMs, nullptr);
        call(bus, kService, kManagerPath, kManagerIface, "DeleteClient",
             g_variant_new("(o)", client.c_str()), kCallMs, nullptr);
    }
};

GeoclueManager::GeoclueManager(std::string desktopId, int64_t recheckUs)
    : desktopId_(std::move(desktopId)),
      recheckUs_(recheckUs),
      accuracyLevel_(kLevelCity),
      life_(std::make_shared<Life>(Life{this})),
      cancel_(g_cancellable_new()) {
    connectBus();
}

GeoclueManager::~GeoclueManager() {
    life_->self = nullptr;
    g_cancellable_cancel(cancel_);
    abandon(authOp_);
    abandon(fixOp_);
    abandon(checkOp_);
    if (boundTimer_) g_source_remove(boundTimer_);
    if (settleIdle_) g_source_remove(settleIdle_);
    if (watchId_) g_bus_unwatch_name(watchId_);
    if (bus_) {
        g_signal_handler_disconnect(bus_, closedHandler_);
        g_object_unref(bus_);
    }
    g_object_unref(cancel_);
}

void GeoclueManager::setDesiredAccuracy(double metres) {
    accuracyLevel_ = metres < kAccuracyKilometer ? kLevelExact : kLevelCity;
}

bool GeoclueManager::enabledNow() const { return !switchedOff_ && reachable_ != false; }

// GeoClue has answered this process once: it is authorized, refused, or location is off.
bool GeoclueManager::decided() const { return auth_ != kAuthNotDetermined || switchedOff_; }

// GeoClue announces neither a change of its configuration nor the agent's level to a process
// without a running client, so what was learnt goes stale. A status query therefore asks again in
// the background, at most every recheckUs_: a check client once GeoClue has decided (starting
// one again asks nothing new of the person), else only a new connection if the bus was lost.
bool GeoclueManager::pollLocationServices() {
    const int64_t now = g_get_monotonic_time();
    if (!checkOp_ && busState_ != Bus::Connecting && now - lastCheck_ >= recheckUs_) {
        if (decided()) {
            startCheck();
        } else if (busState_ == Bus::Failed) {
            lastCheck_ = now;
            connectBus();
        }
    }
    return enabledNow();
}

// The same check, now, for a request or fix that is about to be answered; it joins a check that
// is already under way. `done` comes once nothing is under way, or after kRefreshBoundMs.
void GeoclueManager::refresh(std::function<void()> done) {
    waiters_.push_back(std::move(done));
    if (!checkOp_) {
        if (decided()) startCheck();
        else if (busState_ == Bus::Failed) connectBus();
    }
    if (!boundTimer_) {
        boundTimer_ = later(kRefreshBoundMs, [](GeoclueManager& self) {
            self.boundTimer_ = 0;
            self.finishWaiters();
        });
    }
    settle();
}

void GeoclueManager::startCheck() {
    lastCheck_ = g_get_monotonic_time();
    startOp(Kind::Check);
}

// Answers the waiting refreshes, from the main loop, once no check or connection is under way.
void GeoclueManager::settle() {
    if (waiters_.empty() || checkOp_ || busState_ == Bus::Connecting || settleIdle_) return;
    settleIdle_ = later(0, [](GeoclueManager& self) {
        self.settleIdle_ = 0;
        if (!self.checkOp_ && self.busState_ != Bus::Connecting) self.finishWaiters();
    });
}

void GeoclueManager::finishWaiters() {
    if (boundTimer_) g_source_remove(boundTimer_);
    boundTimer_ = 0;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& done : waiters) done();
}

void GeoclueManager::updateReachable() {
    if (onBus_ == true || activatable_ == true) reachable_ = true;
    else if (onBus_ == false && activatable_ == false) reachable_ = false;
}

void GeoclueManager::forget(const std::shared_ptr<Op>& op) {
    for (auto* slot : {&authOp_, &fixOp_, &checkOp_})
        if (*slot == op) slot->reset();
}

void GeoclueManager::requestWhenInUseAuthorization() { startOp(Kind::Authorize); }

void GeoclueManager::requestLocation() { startOp(Kind::Fix); }

void GeoclueManager::startOp(Kind kind) {
    auto& slot = kind == Kind::Check ? checkOp_ : kind == Kind::Authorize ? authOp_ : fixOp_;
    abandon(slot);  // a newer request of the same kind replaces the older one
    slot = std::make_shared<Op>(kind, this);
    if (busState_ == Bus::Up) runOp(slot);
    else if (busState_ == Bus::Failed) connectBus();  // the op runs (or fails) once that answers
}

void GeoclueManager::abandon(std::shared_ptr<Op>& op) {
    if (!op) return;
    op->release();
    op.reset();
}

// --- the bus --------------------------------------------------------------------------------

// A private connection rather than the process-wide shared one: its closing must not end the
// host (the shared connection exits the process when the bus goes away), and our clients stay
// apart from any the host has.
void GeoclueManager::connectBus() {
    busState_ = Bus::Connecting;
    GError* err = nullptr;
    // Only reads DBUS_SYSTEM_BUS_ADDRESS or the default path; no I/O.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    if (!address) {
        g_error_free(err);
        // Answer from the main loop, never from inside the caller's call.
        later(0, [](GeoclueManager& self) { self.onConnected(nullptr, "no system bus address"); });
        return;
    }
    g_dbus_connection_new_for_address(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel_,
        [](GObject*, GAsyncResult* res, gpointer ud) {
            GError* err = nullptr;
            GDBusConnection* bus = g_dbus_connection_new_for_address_finish(res, &err);
            if (GeoclueManager* self = alive(ud)) self->onConnected(bus, err ? err->message : nullptr);
            else if (bus) g_object_unref(bus);
            if (err) g_error_free(err);
            freeBox<Life>(ud);
        },
        lifeBox());
    g_free(address);
}

void GeoclueManager::onConnected(GDBusConnection* bus, const char* /*error*/) {
    if (!bus) return onBusLost();
    if (bus_) {
        g_signal_handler_disconnect(bus_, closedHandler_);
        g_object_unref(bus_);
    }
    if (watchId_) g_bus_unwatch_name(watchId_);
    bus_ = bus;
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    closedHandler_ = g_signal_connect_data(
        bus_, "closed",
        G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer ud) {
            if (GeoclueManager* self = alive(ud)) self->onBusLost();
        }),
        lifeBox(), [](gpointer ud, GClosure*) { freeBox<Life>(ud); }, GConnectFlags{});
    busState_ = Bus::Up;
    onBus_.reset();
    activatable_.reset();
    watchId_ = g_bus_watch_name_on_connection(
        bus_, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer ud) {
            if (GeoclueManager* self = alive(ud)) self->onNameOwner(true);
        },
        [](GDBusConnection*, const gchar*, gpointer ud) {
            if (GeoclueManager* self = alive(ud)) self->onNameOwner(false);
        },
        lifeBox(), freeBox<Life>);
    auto life = life_;
    call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListActivatableNames",
         nullptr, kCallMs, cancel_, [life](GVariant* reply, const GError*) {
             if (!life->self) return;
             bool found = false;
             if (reply) {
                 GVariantIter* names = nullptr;
                 const char* name = nullptr;
                 g_variant_get(reply, "(as)", &names);
                 while (g_variant_iter_next(names, "&s", &name)) found = found || std::strcmp(name, kService) == 0;
                 g_variant_iter_free(names);
             }
             life->self->onActivatable(found);
         });
    // Requests made while connecting start now.
    for (auto* op : {&authOp_, &fixOp_, &checkOp_})
        if (*op && !(*op)->bus) runOp(*op);
    settle();
}

void GeoclueManager::onBusLost() {
    bool wasOn = enabledNow();
    busState_ = Bus::Failed;
    reachable_ = false;
    auto auth = std::move(authOp_);
    auto fix = std::move(fixOp_);
    auto check = std::move(checkOp_);
    if (check) endOp(check, false, true);
    if (auth) endOp(auth, wasOn, true);
    if (fix) endOp(fix, wasOn && !auth, true);
    if (!auth && !fix && wasOn && delegate_) delegate_->locationManagerDidChangeAuthorization();
    settle();
}

void GeoclueManager::onNameOwner(bool present) {
    bool wasOn = enabledNow();
    onBus_ = present;
    updateReachable();
    if (enabledNow() != wasOn && delegate_) delegate_->locationManagerDidChangeAuthorization();
}

void GeoclueManager::onActivatable(bool activatable) {
    bool wasOn = enabledNow();
    activatable_ = activatable;
    updateReachable();
    if (enabledNow() != wasOn && delegate_) delegate_->locationManagerDidChangeAuthorization();
}

// --- one client -----------------------------------------------------------------------------

void GeoclueManager::runOp(const std::shared_ptr<Op>& op) {
    op->bus = G_DBUS_CONNECTION(g_object_ref(bus_));
    call(op->bus, kService, kManagerPath, kManagerIface, "CreateClient", nullptr, kCallMs, nullptr,
         [op](GVariant* reply, const GError* err) {
             if (!op->owner) {  // abandoned while being created: release it now
                 if (reply) {
                     const char* path = nullptr;
                     g_variant_get(reply, "(&o)", &path);
                     call(op->bus, kService, kManagerPath, kManagerIface, "DeleteClient", g_variant_new("(o)", path),
                          kCallMs, nullptr);
                 }
                 return;
             }
             if (!reply) return op->owner->fail(op, err);
             const char* path = nullptr;
             g_variant_get(reply, "(&o)", &path);
             op->client = path;
             op->owner->subscribe(op);
             op->owner->setUp(op, 0);
         });
}

void GeoclueManager::subscribe(const std::shared_ptr<Op>& op) {
    op->subUpdated = g_dbus_connection_signal_subscribe(
        op->bus, kService, kClientIface, "LocationUpdated", op->client.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer ud) {
            const std::shared_ptr<Op> op = unbox<Op>(ud);
            if (!op->owner) return;
            const char* newPath = nullptr;
            g_variant_get(params, "(&o&o)", nullptr, &newPath);
            op->owner->readLocation(op, newPath);
        },
        box(op), freeBox<Op>);
    // GeoClue turns a running client inactive when location is switched off for the user.
    op->subProps = g_dbus_connection_signal_subscribe(
        op->bus, kService, kPropsIface, "PropertiesChanged", op->client.c_str(), kClientIface,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer ud) {
            const std::shared_ptr<Op> op = unbox<Op>(ud);
            if (!op->owner || !op->started) return;
            GVariant* changed = g_variant_get_child_value(params, 1);
            gboolean active = TRUE;
            bool has = g_variant_lookup(changed, "Active", "b", &active);
            g_variant_unref(changed);
            if (has && !active) op->owner->onDeactivated(op);
        },
        box(op), freeBox<Op>);
}

// Set DesktopId, then the accuracy, then Start: one step per answer.
void GeoclueManager::setUp(const std::shared_ptr<Op>& op, int step) {
    auto next = [op, step](GVariant* reply, const GError* err) {
        if (!op->owner) return;
        if (!reply) return op->owner->fail(op, err);
        if (step < 2) op->owner->setUp(op, step + 1);
        else op->owner->onStarted(op);
    };
    const char* path = op->client.c_str();
    if (step == 0) {
        call(op->bus, kService, path, kPropsIface, "Set",
             g_variant_new("(ssv)", kClientIface, "DesktopId", g_variant_new_string(desktopId_.c_str())), kCallMs,
             nullptr, next);
    } else if (step == 1) {
        call(op->bus, kService, path, kPropsIface, "Set",
             g_variant_new("(ssv)", kClientIface, "RequestedAccuracyLevel", g_variant_new_uint32(accuracyLevel_)),
             kCallMs, nullptr, next);
    } else {
        call(op->bus, kService, path, kClientIface, "Start", nullptr, kStartMs, nullptr, next);
    }
}

void GeoclueManager::onStarted(const std::shared_ptr<Op>& op) {
    op->started = true;
    bool wasOn = enabledNow();
    int32_t wasAuth = auth_;
    switchedOff_ = false;
    reachable_ = true;  // GeoClue has just answered
    auth_ = kAuthWhenInUse;
    lastCheck_ = g_get_monotonic_time();
    bool moved = wasOn != enabledNow() || wasAuth != auth_;
    if (op->kind != Kind::Fix) {
        forget(op);
        return endOp(op, moved, false);
    }
    op->giveUp = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, kFixGiveUpS,
        [](gpointer ud) -> gboolean {
            const std::shared_ptr<Op> op = unbox<Op>(ud);
            op->giveUp = 0;  // this source is ending; release must not remove it again
            if (op->owner) {
                op->owner->fixOp_.reset();
                op->release();
            }
            return G_SOURCE_REMOVE;
        },
        box(op), freeBox<Op>);
    if (moved && delegate_) delegate_->locationManagerDidChangeAuthorization();
}

void GeoclueManager::readLocation(const std::shared_ptr<Op>& op, const char* path) {
    call(op->bus, kService, path, kPropsIface, "GetAll", g_variant_new("(s)", kLocationIface), kCallMs, nullptr,
         [op](GVariant* reply, const GError* err) {
             if (!op->owner) return;
             if (!reply) return op->owner->fail(op, err);
             GVariant* props = g_variant_get_child_value(reply, 0);
             Location loc;
             guint64 sec = 0, usec = 0;
             bool ok = g_variant_lookup(props, "Latitude", "d", &loc.latitude) &&
                       g_variant_lookup(props, "Longitude", "d", &loc.longitude);
             if (g_variant_lookup(props, "Timestamp", "(tt)", &sec, &usec) && sec != 0)
                 loc.timestamp = static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
             else
                 loc.timestamp = static_cast<double>(g_get_real_time()) / 1e6;
             g_variant_unref(props);
             GeoclueManager* self = op->owner;
             self->fixOp_.reset();
             if (!ok) return self->endOp(op, false, true);
             self->endOp(op, false, false);
             if (self->delegate_) self->delegate_->didUpdateLocations({loc});
         });
}

void GeoclueManager::onDeactivated(const std::shared_ptr<Op>& op) {
    bool wasOn = enabledNow();
    switchedOff_ = true;
    lastCheck_ = g_get_monotonic_time();
    forget(op);
    endOp(op, wasOn != enabledNow(), true);
}

// A call of the client's life failed: learn what it says about the system, then answer.
void GeoclueManager::fail(const std::shared_ptr<Op>& op, const GError* err) {
    bool wasOn = enabledNow();
    int32_t wasAuth = auth_;
    std::string name = remoteErrorName(err);
    if (name == "org.freedesktop.DBus.Error.AccessDenied") {
        // A refusal is GeoClue's decision of this moment: "disabled" says nothing about the
        // authorization, and a denial ends "switched off".
        if (std::strstr(err->message, "Geolocation disabled")) {
            switchedOff_ = true;
        } else {
            auth_ = kAuthDenied;  // disallowed by configuration, or rejected by the agent
            switchedOff_ = false;
        }
        reachable_ = true;
        lastCheck_ = g_get_monotonic_time();
    } else if (name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
               name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
               name.starts_with("org.freedesktop.DBus.Error.Spawn.")) {
        onBus_ = false;
        activatable_ = false;  // until the name appears again
        updateReachable();
    }
    forget(op);
    endOp(op, wasOn != enabledNow() || wasAuth != auth_, true);
}

// Releases the client, then notifies: the authorization notification ends every authorization
// request (the coordinator reads the status itself) but a background check, and announces any
// change of state; a fix ends with a failure when it has no location.
void GeoclueManager::endOp(const std::shared_ptr<Op>& op, bool moved, bool failed) {
    op->release();
    if (delegate_) {
        if (op->kind == Kind::Authorize || moved) delegate_->locationManagerDidChangeAuthorization();
        if (op->kind == Kind::Fix && failed) delegate_->didFailWithError();
    }
    settle();
}

}  // namespace hx
