// The coordinator on its own: status mapping, the two slots and the three notifications.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "fake_queue.hpp"
#include "hx_loc.hpp"
#include "recorder.hpp"
#include "sim_manager.hpp"

namespace hx {
namespace {

using test::g_answers;

class Coordinator : public testing::Test {
protected:
    void SetUp() override {
        g_answers.clear();
        auto manager = std::make_unique<sim::SimManager>(queue, sim::Script{}, clock());
        sim = manager.get();
        loc = std::make_unique<HxLoc>(std::move(manager), clock());
    }
    HxLoc::Clock clock() {
        return [this] { return queue.seconds(); };
    }
    void setAuth(int32_t value) { sim->script().authorization = value; }

    test::FakeQueue queue;
    sim::SimManager* sim = nullptr;
    std::unique_ptr<HxLoc> loc;
};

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

TEST_F(Coordinator, BecomesDelegateAtKilometreAccuracy) {
    EXPECT_EQ(sim->desiredAccuracy(), kAccuracyKilometer);
    loc->requestCb = test::requestCb<1>;
    sim->changeAuthorization(kAuthWhenInUse);
    queue.advance(0);
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].status, 3);
}

// One row per (event, slot state) of the permission-request slot that the coordinator handles.
TEST_F(Coordinator, PermissionSlot) {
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
        {"fireRequest, pending", true, kAuthNotDetermined, [](HxLoc& l) { l.fireRequest(); }, true},
        {"fireRequest, empty", false, kAuthAlways, [](HxLoc& l) { l.fireRequest(); }, false},
    };
    for (const auto& r : rows) {
        SetUp();
        loc->requestCb = r.pending ? test::requestCb<1> : nullptr;
        setAuth(r.platform);
        r.event(*loc);
        EXPECT_EQ(g_answers.size(), r.answered ? 1u : 0u) << r.label;
        if (r.answered) {
            EXPECT_FALSE(g_answers[0].fix) << r.label;
            EXPECT_EQ(g_answers[0].status, hxMapStatus(r.platform)) << r.label;
        }
        EXPECT_EQ(loc->requestGen, r.answered ? 1u : 0u) << r.label;
        EXPECT_EQ(loc->requestCb == nullptr, !r.pending || r.answered) << r.label;
    }
}

TEST_F(Coordinator, FixSlot) {
    struct Row {
        const char* label;
        bool pending;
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
        {"fireFixOk, empty", false, [](HxLoc& l, double) { l.fireFixOk(1, 1, 1, 1); }, false, 0, 0, 0},
    };
    for (const auto& r : rows) {
        SetUp();
        setAuth(kAuthWhenInUse);
        loc->fixCb = r.pending ? test::fixCb<2> : nullptr;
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
        EXPECT_EQ(loc->fixGen, r.answered ? 1u : 0u) << r.label;
        EXPECT_EQ(loc->fixCb == nullptr, !r.pending || r.answered) << r.label;
    }
}

TEST_F(Coordinator, AnswersCarryTheStatusOfTheMomentOfAnswering) {
    setAuth(kAuthWhenInUse);
    loc->fixCb = test::fixCb<2>;
    sim->setServicesEnabled(false);
    loc->didUpdateLocations({{1.0, 2.0, queue.seconds()}});
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].ok, 1);
    EXPECT_EQ(g_answers[0].status, 2);
}

TEST_F(Coordinator, AnswersTheLastOfSeveralLocations) {
    setAuth(kAuthAlways);
    loc->fixCb = test::fixCb<2>;
    const double now = queue.seconds();
    loc->didUpdateLocations({{10, 20, now - 30}, {11, 21, now - 20}, {12.5, 22.5, now - 0.25}});
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].lat, 12.5);
    EXPECT_EQ(g_answers[0].lng, 22.5);
    EXPECT_EQ(g_answers[0].age, 250);
}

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

TEST_F(Coordinator, AgeIsMeasuredAgainstTheClockAtDelivery) {
    setAuth(kAuthAlways);
    loc->fixCb = test::fixCb<2>;
    const double taken = queue.seconds();
    queue.advance(1'900'000);  // 1.9 ms later
    loc->didUpdateLocations({{1, 2, taken}});
    ASSERT_EQ(g_answers.size(), 1u);
    EXPECT_EQ(g_answers[0].age, 1);
}

TEST_F(Coordinator, CallbackFindsItsSlotEmptyAndTheGenerationMoved) {
    setAuth(kAuthAlways);
    bool checked = false;
    loc->requestCb = test::requestCb<1>;
    test::g_inCallback = [&] {
        EXPECT_EQ(loc->requestCb, nullptr);
        EXPECT_EQ(loc->requestGen, 1u);
        checked = true;
    };
    loc->fireRequest();
    EXPECT_TRUE(checked);

    checked = false;
    loc->fixCb = test::fixCb<2>;
    test::g_inCallback = [&] {
        EXPECT_EQ(loc->fixCb, nullptr);
        EXPECT_EQ(loc->fixGen, 1u);
        checked = true;
    };
    loc->didFailWithError();
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace hx
