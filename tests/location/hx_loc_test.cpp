// The coordinator on its own: status mapping, the two slots (begin, answer, expire) and the three
// notifications.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "fake_queue.hpp"
#include "hx_loc.hpp"
#include "recorder.hpp"
#include "sim_manager.hpp"

namespace hx {
namespace {

using test::g_answers;

// Each run gets a fresh simulated manager and coordinator on one fake queue. Table tests call
// SetUp again per row to reset both and to clear g_answers.
class Coordinator : public testing::Test {
protected:
    void SetUp() override {
        g_answers.clear();
        auto manager = std::make_unique<sim::SimManager>(queue, sim::Script{}, clock());
        // This is a raw, non-owning view: ownership of the manager moves into HxLoc on the next
        // line.
        sim = manager.get();
        loc = std::make_unique<HxLoc>(std::move(manager), clock());
    }
    // The manager and the coordinator read the same virtual clock, so queue.advance moves time for
    // both.
    HxLoc::Clock clock() {
        return [this] { return queue.seconds(); };
    }
    // This only edits the simulated manager's script. Tests that need an authorization
    // notification call changeAuthorization or the delegate method themselves.
    void setAuth(int32_t value) { sim->script().authorization = value; }

    test::FakeQueue queue;
    sim::SimManager* sim = nullptr;
    std::unique_ptr<HxLoc> loc;
};

// Always and when-in-use both map to 3. Any value outside 0..4, negatives and INT32_MIN included,
// maps to 0, the not-determined code.
TEST(MapStatus, EveryPlatformValue) {
    struct Row {
        const char* label;
        int32_t platform;
        int32_t status;
    } rows[] = {
        {"not determined", 0, 0}, {"restricted", 1, 1},     {"denied", 2, 2},
        {"always", 3, 3},         {"when in use", 4, 3},    {"unknown 5", 5, 0},
        {"unknown -1", -1, 0},    {"int32 min", std::numeric_limits<int32_t>::min(), 0},
    };
    for (const auto& r : rows) EXPECT_EQ(hxMapStatus(r.platform), r.status) << r.label;
}

// With services off the status is 2 whatever the authorization, even undecided. With services on
// it follows hxMapStatus.
TEST_F(Coordinator, StatusIsTwoWhenServicesAreOff) {
    struct Row {
        const char* label;
        bool services;
        int32_t platform;
        int32_t status;
    } rows[] = {
        {"on, always", true, 3, 3},      {"off, always", false, 3, 2}, {"off, when in use", false, 4, 2},
        {"off, undecided", false, 0, 2}, {"on, restricted", true, 1, 1}, {"on, undecided", true, 0, 0},
    };
    for (const auto& r : rows) {
        sim->setServicesEnabled(r.services);
        setAuth(r.platform);
        EXPECT_EQ(loc->status(), r.status) << r.label;
    }
}

// The accuracy was set by construction alone. The request is expected to be answered only after
// advance(0) has run the queued tasks, with when-in-use mapped to 3.
TEST_F(Coordinator, BecomesDelegateAtKilometreAccuracy) {
    EXPECT_EQ(sim->desiredAccuracy(), kAccuracyKilometer);
    loc->beginRequest(test::requestCb<1>);
    sim->changeAuthorization(kAuthWhenInUse);
    queue.advance(0);
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].status, 3);
}

// One row per (event, slot state) of the permission-request slot that the coordinator handles.
TEST_F(Coordinator, PermissionSlot) {
    // Only a decided authorization change or answerRequest answers a pending request. An undecided
    // change, a fix failure and delivered locations leave it pending, and events on an empty slot
    // answer nothing.
    struct Row {
        const char* label;
        bool pending;
        int32_t platform;  // authorization when the event arrives
        void (*event)(HxLoc&);
        bool answered;
    } rows[] = {
        {"authorization change, decided, pending", true, kAuthDenied,
         [](HxLoc& l) { l.locationManagerDidChangeAuthorization(); }, true},
        {"authorization change, undecided, pending", true, kAuthNotDetermined,
         [](HxLoc& l) { l.locationManagerDidChangeAuthorization(); }, false},
        {"authorization change, decided, empty", false, kAuthAlways,
         [](HxLoc& l) { l.locationManagerDidChangeAuthorization(); }, false},
        {"fix failure, pending", true, kAuthAlways, [](HxLoc& l) { l.didFailWithError(); }, false},
        {"locations, pending", true, kAuthAlways, [](HxLoc& l) { l.didUpdateLocations({{1, 2, 0}}); }, false},
        {"answerRequest, pending", true, kAuthNotDetermined, [](HxLoc& l) { l.answerRequest(); }, true},
        {"answerRequest, empty", false, kAuthAlways, [](HxLoc& l) { l.answerRequest(); }, false},
    };
    // Calling SetUp per row replaces the fixture's coordinator and manager, so no state from a
    // previous row carries over.
    for (const auto& r : rows) {
        SetUp();
        if (r.pending) loc->beginRequest(test::requestCb<1>);
        setAuth(r.platform);
        r.event(*loc);
        EXPECT_EQ(g_answers.size(), r.answered ? 1u : 0u) << r.label;
        if (r.answered) {
            EXPECT_FALSE(g_answers[0].fix) << r.label;
            // The status is mapped from the authorization set just before the event. For example,
            // kAuthDenied gives 2, and answerRequest while undecided gives 0.
            EXPECT_EQ(g_answers[0].status, hxMapStatus(r.platform)) << r.label;
        }
        // A request stays pending only when it was begun and the event did not answer it.
        EXPECT_EQ(loc->requestPending(), r.pending && !r.answered) << r.label;
    }
}

// Under when-in-use authorization, delivered locations answer ok=1 with the last location. An
// empty list or a failure answers ok=0 with zero coordinates, an authorization change leaves the
// fix pending, and nothing answers an empty slot.
TEST_F(Coordinator, FixSlot) {
    struct Row {
        const char* label;
        bool pending;
        // The event receives the current virtual time so that a location stamped with it has age
        // 0.
        void (*event)(HxLoc&, double now);
        bool answered;
        int32_t ok;
        double lat, lng;
    } rows[] = {
        {"locations, pending", true, [](HxLoc& l, double now) { l.didUpdateLocations({{48.5, 11.25, now}}); }, true, 1, 48.5, 11.25},
        {"empty list, pending", true, [](HxLoc& l, double) { l.didUpdateLocations({}); }, true, 0, 0, 0},
        {"failure, pending", true, [](HxLoc& l, double) { l.didFailWithError(); }, true, 0, 0, 0},
        {"locations, empty", false, [](HxLoc& l, double now) { l.didUpdateLocations({{48.5, 11.25, now}}); }, false, 0, 0, 0},
        {"empty list, empty", false, [](HxLoc& l, double) { l.didUpdateLocations({}); }, false, 0, 0, 0},
        {"failure, empty", false, [](HxLoc& l, double) { l.didFailWithError(); }, false, 0, 0, 0},
        {"authorization change, pending", true, [](HxLoc& l, double) { l.locationManagerDidChangeAuthorization(); },
         false, 0, 0, 0},
        {"answerFix, empty", false, [](HxLoc& l, double) { l.answerFix(1, 1, 1); }, false, 0, 0, 0},
    };
    for (const auto& r : rows) {
        SetUp();
        setAuth(kAuthWhenInUse);
        if (r.pending) loc->beginFix(test::fixCb<2>);
        r.event(*loc, queue.seconds());
        ASSERT_EQ(g_answers.size(), r.answered ? 1u : 0u) << r.label;
        if (r.answered) {
            const auto& a = g_answers[0];
            EXPECT_TRUE(a.fix) << r.label;
            EXPECT_EQ(a.ok, r.ok) << r.label;
            EXPECT_EQ(a.age, 0) << r.label;
            EXPECT_EQ(a.status, 3) << r.label;
            EXPECT_EQ(a.lat, r.lat) << r.label;
            EXPECT_EQ(a.lng, r.lng) << r.label;
        }
        EXPECT_EQ(loc->fixPending(), r.pending && !r.answered) << r.label;
    }
}

// Services are switched off between begin and delivery. The answer still has ok=1 but status 2, so
// the status is read when answering, not when the fix began.
TEST_F(Coordinator, AnswersCarryTheStatusOfTheMomentOfAnswering) {
    setAuth(kAuthWhenInUse);
    loc->beginFix(test::fixCb<2>);
    sim->setServicesEnabled(false);
    loc->didUpdateLocations({{1.0, 2.0, queue.seconds()}});
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].ok, 1);
    EXPECT_EQ(g_answers[0].status, 2);
}

// Only the last location of the list is answered. Its timestamp lies 0.25 s before now, which
// gives an age of 250 ms.
TEST_F(Coordinator, AnswersTheLastOfSeveralLocations) {
    setAuth(kAuthAlways);
    loc->beginFix(test::fixCb<2>);
    const double now = queue.seconds();
    loc->didUpdateLocations({{10, 20, now - 30}, {11, 21, now - 20}, {12.5, 22.5, now - 0.25}});
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].lat, 12.5);
    EXPECT_EQ(g_answers[0].lng, 22.5);
    EXPECT_EQ(g_answers[0].age, 250);
}

// Ages are truncated toward zero to whole milliseconds (1.9 ms gives 1, 0.4 ms gives 0). Future
// timestamps and NaN give 0, and ages beyond the int64 range clamp to INT64_MAX.
TEST(LocationAge, TruncatesAndClamps) {
    const double now = 1.7e9;  // a realistic epoch, where double resolution matters
    struct Row {
        const char* label;
        double timestamp;
        int64_t age;
    } rows[] = {
        {"1.9 ms in the past", now - 0.0019, 1},
        {"0.4 ms in the past", now - 0.0004, 0},
        {"now", now, 0},
        {"in the future", now + 5.0, 0},
        {"2.5 s in the past", now - 2.5, 2500},
        {"the epoch", 0.0, 1'700'000'000'000},
        {"just under 2^63 ms, still truncated", now - 9.21e15, 9'210'000'000'000'000'000},
        {"absurdly old", -1e300, std::numeric_limits<int64_t>::max()},
        {"not a number", std::nan(""), 0},
    };
    for (const auto& r : rows) EXPECT_EQ(locationAgeMs(r.timestamp, now), r.age) << r.label;
}

// The location was stamped 1.9 ms before delivery, so its age truncates to 1. Age is measured
// against the clock when the location arrives, not when the fix began.
TEST_F(Coordinator, AgeIsMeasuredAgainstTheClockAtDelivery) {
    setAuth(kAuthAlways);
    loc->beginFix(test::fixCb<2>);
    const double taken = queue.seconds();
    queue.advance(1'900'000);  // 1.9 ms later
    loc->didUpdateLocations({{1, 2, taken}});
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].age, 1);
}

// Every way through begin, answer and expire calls each callback exactly once, and an answer or
// expiry reaches only the entry pending at that moment. The same table for both slots.
TEST_F(Coordinator, BeginAnswerExpireAnswerEachCallbackExactlyOnce) {
    using Ticket = HxLoc::Ticket;
    // These function pointers let one step table drive either slot through the same begin, answer,
    // expire and pending operations.
    struct Slot {
        const char* name;
        Ticket (*begin)(HxLoc&, int id);
        void (*answer)(HxLoc&);
        void (*expire)(HxLoc&, Ticket);
        bool (*pending)(const HxLoc&);
    };
    // Ids 1 and 2 select distinct recorded callbacks, so g_answers shows which entry each answer
    // reached.
    const Slot slots[] = {
        {"request",
         [](HxLoc& l, int id) { return l.beginRequest(id == 1 ? test::requestCb<1> : test::requestCb<2>); },
         [](HxLoc& l) { l.answerRequest(); }, [](HxLoc& l, Ticket t) { l.expireRequest(t); },
         [](const HxLoc& l) { return l.requestPending(); }},
        {"fix", [](HxLoc& l, int id) { return l.beginFix(id == 1 ? test::fixCb<1> : test::fixCb<2>); },
         [](HxLoc& l) { l.answerFix(); }, [](HxLoc& l, Ticket t) { l.expireFix(t); },
         [](const HxLoc& l) { return l.fixPending(); }},
    };
    // Steps: 'b' begins the next callback (ids 1, 2) and keeps its ticket; 'a' answers; 'x' and
    // 'y' expire the first and the second ticket (ticket 0 when there is none yet).
    struct Row {
        const char* label;
        const char* steps;
        std::vector<int> answered;  // callback ids, in order
        bool pendingAfter;
    } rows[] = {
        {"answered, then its time-out", "bax", {1}, false},
        {"timed out, then an answer", "bxa", {1}, false},
        {"timed out twice", "bxx", {1}, false},
        {"a second begin answers the first", "bb", {1}, true},
        {"the first's time-out spares the second", "bbx", {1}, true},
        {"the second's own time-out", "bbxy", {1, 2}, false},
        {"answered, begun again, stale time-out", "babx", {1}, true},
        {"answer and time-out with nothing pending", "ax", {}, false},
        {"each answered once", "baba", {1, 2}, false},
    };
    // Example "bbx": the second begin answers callback 1, then expiring callback 1's spent ticket
    // does nothing, so callback 2 stays pending and only id 1 is recorded.
    for (const auto& slot : slots) {
        for (const auto& r : rows) {
            SetUp();
            setAuth(kAuthWhenInUse);
            std::vector<Ticket> tickets;
            int next = 1;
            for (const char* c = r.steps; *c; ++c) {
                // Tickets are kept in begin order, so 'x' and 'y' pick index 0 and 1.
                if (*c == 'b') tickets.push_back(slot.begin(*loc, next++));
                else if (*c == 'a') slot.answer(*loc);
                else if (const size_t i = *c == 'x' ? 0 : 1; i < tickets.size()) slot.expire(*loc, tickets[i]);
                else slot.expire(*loc, Ticket{0});  // a ticket never given
            }
            std::vector<int> ids;
            for (const auto& a : g_answers) ids.push_back(a.id);
            EXPECT_EQ(ids, r.answered) << slot.name << ": " << r.label;
            EXPECT_EQ(slot.pending(*loc), r.pendingAfter) << slot.name << ": " << r.label;
        }
    }
}

// A callback finds its slot empty and its ticket spent: it may begin again, and the answer that
// called it does not reach the new entry.
TEST_F(Coordinator, CallbackMayBeginAgain) {
    // Inside the callback the slot is already empty, so expiring the spent ticket does nothing and
    // the new begin becomes pending. The answer that triggered the callback does not reach it.
    setAuth(kAuthAlways);
    const HxLoc::Ticket first = loc->beginRequest(test::requestCb<1>);
    // The hook's assertions expect it to run while the answer is being delivered, before
    // answerRequest returns.
    test::g_inCallback = [&] {
        EXPECT_FALSE(loc->requestPending());
        loc->expireRequest(first);  // spent: nothing
        loc->beginRequest(test::requestCb<2>);
    };
    loc->answerRequest();
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_TRUE(loc->requestPending());
    // Two permission requests reached the manager, one per begin.
    EXPECT_EQ(sim->permissionRequests(), 2);

    g_answers.clear();
    const HxLoc::Ticket fix = loc->beginFix(test::fixCb<3>);
    test::g_inCallback = [&] {
        EXPECT_FALSE(loc->fixPending());
        loc->expireFix(fix);
        loc->beginFix(test::fixCb<4>);
    };
    // The failure answers callback 3, and the fix begun inside its callback stays pending. Two
    // location requests show that each begin asked the manager.
    loc->didFailWithError();
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].id, 3);
    EXPECT_TRUE(loc->fixPending());
    EXPECT_EQ(sim->locationRequests(), 2);
}

}  // namespace
}  // namespace hx
