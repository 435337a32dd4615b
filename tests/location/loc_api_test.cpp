// The exported-function logic on a fake main queue with a virtual clock: the guard, the thread
// hops, the permission and fix tasks, their time-outs and generations.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>

#include "fake_queue.hpp"
#include "hx_loc.hpp"
#include "loc_api.hpp"
#include "recorder.hpp"
#include "sim_manager.hpp"

namespace hx {
namespace {

using test::g_answers;
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kSec = 1000 * kMs;

class Api : public testing::Test {
protected:
    void SetUp() override {
        g_answers.clear();
        test::g_inCallback = nullptr;
    }
    // The coordinator comes into being on first use, as the shared one does.
    HxLoc& coordinator() {
        if (!loc) {
            auto manager = std::make_unique<sim::SimManager>(queue, script, clock());
            sim = manager.get();
            loc = std::make_unique<HxLoc>(std::move(manager), clock());
        }
        return *loc;
    }
    HxLoc::Clock clock() {
        return [this] { return queue.seconds(); };
    }
    // A fresh coordinator and clock for the next row of a table (earlier rows left no timers).
    void restart() {
        SetUp();
        loc.reset();
        script = {};
        queue.nowNs = 0;
    }

    test::FakeQueue queue;
    sim::Script script;
    bool declared = true;
    sim::SimManager* sim = nullptr;
    std::unique_ptr<HxLoc> loc;
    LocApi api{queue, [this] { return declared; }, [this]() -> HxLoc& { return coordinator(); }};
};

TEST_F(Api, WithoutUsageStringAnswersMinusOneAtOnceAndTouchesNothing) {
    declared = false;
    for (bool onMain : {true, false}) {
        SCOPED_TRACE(onMain ? "main thread" : "other thread");
        g_answers.clear();
        queue.onMainThread = onMain;
        EXPECT_EQ(api.status(), HX_LOC_NO_USAGE_STRING);
        api.request(test::requestCb<1>);
        ASSERT_EQ(g_answers.size(), 1u);  // before returning, on the calling thread
        EXPECT_EQ(g_answers[0].status, -1);
        api.fix(100, test::fixCb<2>);
        ASSERT_EQ(g_answers.size(), 2u);
        const auto& f = g_answers[1];
        EXPECT_EQ(f.ok, 0);
        EXPECT_EQ(f.age, 0);
        EXPECT_EQ(f.status, -1);
        EXPECT_EQ(f.lat, 0.0);
        EXPECT_EQ(f.lng, 0.0);
        api.request(nullptr);
        api.fix(100, nullptr);
        EXPECT_EQ(g_answers.size(), 2u);
    }
    EXPECT_EQ(loc, nullptr);
    EXPECT_EQ(queue.readyTasks(), 0u);
    EXPECT_EQ(queue.syncCalls, 0);
}

TEST_F(Api, NullCallbacksAreIgnored) {
    api.request(nullptr);
    api.fix(10, nullptr);
    queue.advance(200 * kSec);
    EXPECT_EQ(loc, nullptr);
    EXPECT_TRUE(g_answers.empty());
}

TEST_F(Api, StatusRunsDirectlyOnTheMainThreadAndSynchronouslyElsewhere) {
    script.authorization = kAuthWhenInUse;
    EXPECT_EQ(api.status(), 3);
    EXPECT_EQ(queue.syncCalls, 0);
    EXPECT_NE(loc, nullptr);  // created by the first query
    EXPECT_EQ(queue.readyTasks(), 0u);
    queue.onMainThread = false;
    sim->script().authorization = kAuthDenied;
    EXPECT_EQ(api.status(), 2);
    EXPECT_EQ(queue.syncCalls, 1);
}

// A request while the status is decided, and a fix while it is not 3: answered by the task,
// after the call returned, and the platform is not asked.
TEST_F(Api, AnsweredByTheTaskWithoutAskingThePlatform) {
    struct Row {
        const char* label;
        bool fix;
        bool services;
        int32_t platform;
        int32_t status;
    } rows[] = {
        {"request, restricted", false, true, kAuthRestricted, 1},
        {"request, denied", false, true, kAuthDenied, 2},
        {"request, always", false, true, kAuthAlways, 3},
        {"request, when in use", false, true, kAuthWhenInUse, 3},
        {"request, services off", false, false, kAuthNotDetermined, 2},
        {"fix, undecided", true, true, kAuthNotDetermined, 0},
        {"fix, restricted", true, true, kAuthRestricted, 1},
        {"fix, denied", true, true, kAuthDenied, 2},
        {"fix, services off", true, false, kAuthAlways, 2},
    };
    for (const auto& r : rows) {
        restart();
        script.servicesEnabled = r.services;
        script.authorization = r.platform;
        if (r.fix)
            api.fix(1000, test::fixCb<1>);
        else
            api.request(test::requestCb<1>);
        EXPECT_TRUE(g_answers.empty()) << r.label << ": never inside the call";
        queue.runReady();
        ASSERT_EQ(g_answers.size(), 1u) << r.label;
        EXPECT_EQ(g_answers[0].fix, r.fix) << r.label;
        EXPECT_EQ(g_answers[0].ok, 0) << r.label;
        EXPECT_EQ(g_answers[0].status, r.status) << r.label;
        EXPECT_EQ(sim->permissionRequests(), 0) << r.label;
        EXPECT_EQ(sim->locationRequests(), 0) << r.label;
        EXPECT_FALSE(loc->requestPending()) << r.label;
        EXPECT_FALSE(loc->fixPending()) << r.label;
        EXPECT_EQ(queue.pendingTimers(), 0u) << r.label;
    }
}

TEST_F(Api, PermissionRequestIsAnsweredByTheDecisionOrItsTimeOut) {
    struct Row {
        const char* label;
        std::optional<int32_t> answer;
        int64_t answerDelayNs;
        int64_t answeredAtNs;
        int32_t status;
    } rows[] = {
        {"granted after 5 s", kAuthWhenInUse, 5 * kSec, 5 * kSec, 3},
        {"denied after 119 s", kAuthDenied, 119 * kSec, 119 * kSec, 2},
        {"still undecided when asked to decide", kAuthNotDetermined, 1 * kSec, 120 * kSec, 0},
        {"never answered", std::nullopt, 0, 120 * kSec, 0},
        {"decided after the time-out", kAuthAlways, 121 * kSec, 120 * kSec, 0},
    };
    for (const auto& r : rows) {
        restart();
        script.permissionAnswer = r.answer;
        script.permissionDelayNs = r.answerDelayNs;
        api.request(test::requestCb<1>);
        queue.runReady();
        EXPECT_TRUE(g_answers.empty()) << r.label;
        EXPECT_EQ(sim->permissionRequests(), 1) << r.label;
        EXPECT_EQ(queue.delays.back(), kRequestTimeoutNs) << r.label;
        queue.advance(r.answeredAtNs - 1);
        EXPECT_TRUE(g_answers.empty()) << r.label;
        queue.advance(1);
        ASSERT_EQ(g_answers.size(), 1u) << r.label;
        EXPECT_EQ(g_answers[0].status, r.status) << r.label;
        queue.advance(300 * kSec);
        EXPECT_EQ(g_answers.size(), 1u) << r.label << ": exactly once";
        EXPECT_FALSE(loc->requestPending()) << r.label;
    }
}

TEST_F(Api, SecondPermissionRequestAnswersTheFirstWithTheCurrentStatus) {
    api.request(test::requestCb<1>);
    queue.advance(10 * kSec);
    api.request(test::requestCb<2>);
    queue.runReady();
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].id, 1);
    EXPECT_EQ(g_answers[0].status, 0);
    EXPECT_EQ(sim->permissionRequests(), 2);
    queue.advance(110 * kSec);  // the first request's time-out: its generation has moved on
    EXPECT_EQ(g_answers.size(), 1u);
    queue.advance(10 * kSec);  // the second's own time-out
    ASSERT_EQ(g_answers.size(), 2u);
    EXPECT_EQ(g_answers[1].id, 2);
    EXPECT_EQ(g_answers[1].status, 0);
}

TEST_F(Api, StaleTimeOutLeavesANewerPendingRequestAlone) {
    script.permissionAnswer = kAuthWhenInUse;
    script.permissionDelayNs = 1 * kSec;
    api.request(test::requestCb<1>);
    queue.advance(2 * kSec);
    ASSERT_EQ(g_answers.size(), 1u);
    sim->script().authorization = kAuthNotDetermined;  // the user resets the decision
    sim->script().permissionAnswer.reset();
    api.request(test::requestCb<2>);
    queue.advance(119 * kSec);  // t = 121 s: the first time-out (t = 120 s) found a newer entry
    EXPECT_EQ(g_answers.size(), 1u);
    EXPECT_TRUE(loc->requestPending());
    queue.advance(1 * kSec);
    ASSERT_EQ(g_answers.size(), 2u);
    EXPECT_EQ(g_answers[1].id, 2);
}

TEST_F(Api, FixIsAnsweredByTheFirstOutcomeOnly) {
    struct Row {
        const char* label;
        sim::Script::Fix outcome;
        int64_t outcomeDelayNs;
        int64_t answeredAtNs;
        int32_t ok;
    } rows[] = {
        {"location before the time-out", sim::Script::Fix::Deliver, 10 * kMs, 10 * kMs, 1},
        {"failure before the time-out", sim::Script::Fix::Fail, 10 * kMs, 10 * kMs, 0},
        {"no answer", sim::Script::Fix::Never, 0, 500 * kMs, 0},
        {"location after the time-out", sim::Script::Fix::Deliver, 600 * kMs, 500 * kMs, 0},
    };
    for (const auto& r : rows) {
        restart();
        script.authorization = kAuthWhenInUse;
        script.fix = r.outcome;
        script.fixDelayNs = r.outcomeDelayNs;
        script.locations = {{47.25, 8.5, 3.0}};
        api.fix(500, test::fixCb<1>);
        queue.runReady();
        EXPECT_EQ(sim->locationRequests(), 1) << r.label;
        queue.advance(r.answeredAtNs - 1);
        EXPECT_TRUE(g_answers.empty()) << r.label;
        queue.advance(1);
        ASSERT_EQ(g_answers.size(), 1u) << r.label;
        const auto& a = g_answers[0];
        EXPECT_EQ(a.ok, r.ok) << r.label;
        EXPECT_EQ(a.status, 3) << r.label;
        EXPECT_EQ(a.lat, r.ok ? 47.25 : 0.0) << r.label;
        EXPECT_EQ(a.lng, r.ok ? 8.5 : 0.0) << r.label;
        EXPECT_EQ(a.age, r.ok ? 3000 : 0) << r.label;
        queue.advance(10 * kSec);
        EXPECT_EQ(g_answers.size(), 1u) << r.label << ": exactly once";
    }
}

TEST_F(Api, SecondFixAnswersTheFirstAndTakesTheLocation) {
    script.authorization = kAuthAlways;
    script.fix = sim::Script::Fix::Deliver;
    script.fixDelayNs = 50 * kMs;
    script.locations = {{1.5, 2.5, 0.0}};
    api.fix(1000, test::fixCb<1>);
    api.fix(1000, test::fixCb<2>);
    queue.runReady();
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].id, 1);
    EXPECT_EQ(g_answers[0].ok, 0);
    EXPECT_EQ(g_answers[0].status, 3);
    queue.advance(50 * kMs);  // two deliveries arrive; only the pending second fix takes one
    ASSERT_EQ(g_answers.size(), 2u);
    EXPECT_EQ(g_answers[1].id, 2);
    EXPECT_EQ(g_answers[1].ok, 1);
    queue.advance(5 * kSec);
    EXPECT_EQ(g_answers.size(), 2u);
}

TEST_F(Api, FixTimeOutDelay) {
    script.authorization = kAuthAlways;
    struct Row {
        const char* label;
        int32_t timeoutMs;
        int64_t delayNs;
    } rows[] = {
        {"zero", 0, 1 * kMs},
        {"negative", -5, 1 * kMs},
        {"int32 min", std::numeric_limits<int32_t>::min(), 1 * kMs},
        {"one", 1, 1 * kMs},
        {"250 ms", 250, 250 * kMs},
        {"int32 max, about 24.9 days", std::numeric_limits<int32_t>::max(), 2'147'483'647'000'000},
    };
    for (const auto& r : rows) {
        api.fix(r.timeoutMs, test::fixCb<1>);
        queue.runReady();
        EXPECT_EQ(queue.delays.back(), r.delayNs) << r.label;
    }
}

TEST_F(Api, CallbacksMayCallAgain) {
    // A permission callback that asks again: the slot is empty, and the new request goes through
    // the queue like any other.
    script.permissionAnswer = kAuthNotDetermined;
    api.request(test::requestCb<1>);
    queue.runReady();
    int32_t statusInside = -2;
    test::g_inCallback = [&] {
        EXPECT_FALSE(loc->requestPending());
        statusInside = api.status();  // runs directly: the callback is on the main thread
        api.request(test::requestCb<2>);
        api.fix(10, test::fixCb<3>);
    };
    queue.advance(120 * kSec);
    ASSERT_EQ(g_answers.size(), 2u);
    EXPECT_EQ(g_answers[0].id, 1);
    EXPECT_EQ(statusInside, 0);
    EXPECT_EQ(queue.syncCalls, 0);
    EXPECT_TRUE(loc->requestPending());  // the second request is pending
    EXPECT_EQ(g_answers[1].id, 3);       // the fix, status 0, answered by its task
    EXPECT_EQ(g_answers[1].status, 0);
    queue.advance(120 * kSec);
    ASSERT_EQ(g_answers.size(), 3u);
    EXPECT_EQ(g_answers[2].id, 2);
}

// A platform that learns the decision only when it asks (GeoClue): a request, and a fix while not
// authorized, wait for the manager's refresh and answer with what it found, in the order queued.
TEST_F(Api, AnswersWaitForTheRefreshedDecision) {
    script.authorization = kAuthDenied;
    script.fix = sim::Script::Fix::Deliver;
    script.locations = {{1.5, 2.5, 0.0}};
    coordinator();
    sim->holdRefresh = true;
    api.request(test::requestCb<1>);
    api.fix(10 * 1000, test::fixCb<2>);
    queue.runReady();
    EXPECT_TRUE(g_answers.empty()) << "answered from what was known before the refresh";
    EXPECT_EQ(sim->refreshes(), 1) << "the fix joins the refresh under way";
    sim->script().authorization = kAuthWhenInUse;  // allowed meanwhile, unannounced
    sim->releaseRefreshes();
    queue.advance(kMs);
    ASSERT_EQ(g_answers.size(), 2u);
    EXPECT_EQ((std::pair{g_answers[0].id, g_answers[0].status}), (std::pair{1, 3}));
    EXPECT_EQ((std::pair{g_answers[1].id, g_answers[1].ok}), (std::pair{2, 1}));

    // Authorized: a fix goes straight to the platform, whose answer carries the status of then;
    // queued behind a request's refresh, it still waits its turn.
    api.fix(10, test::fixCb<3>);
    queue.runReady();
    EXPECT_EQ(sim->refreshes(), 1);
    EXPECT_EQ(sim->locationRequests(), 2);
    api.request(test::requestCb<4>);
    api.fix(10, test::fixCb<5>);
    queue.runReady();
    EXPECT_EQ(sim->refreshes(), 2);
    EXPECT_EQ(sim->locationRequests(), 2) << "the fix overtook the request";
    sim->releaseRefreshes();
    queue.runReady();
    EXPECT_EQ(sim->locationRequests(), 3);
    ASSERT_EQ(g_answers.size(), 4u);
    EXPECT_EQ(g_answers[2].id, 4);
    EXPECT_EQ(g_answers[3].id, 3);  // the fix still pending, answered by the later one's turn
}

TEST_F(Api, TasksRunInTheOrderQueued) {
    script.authorization = kAuthAlways;
    api.fix(10, test::fixCb<1>);
    api.request(test::requestCb<2>);
    api.fix(10, test::fixCb<3>);
    api.request(test::requestCb<4>);
    queue.runReady();
    ASSERT_EQ(g_answers.size(), 3u);
    EXPECT_EQ(g_answers[0].id, 2);
    EXPECT_EQ(g_answers[1].id, 1);  // answered by the third call's task
    EXPECT_EQ(g_answers[2].id, 4);
    queue.advance(10 * kMs);
    ASSERT_EQ(g_answers.size(), 4u);
    EXPECT_EQ(g_answers[3].id, 3);
}

}  // namespace
}  // namespace hx
