/*
 * Checks that ReloadBudget::take grants at most three reloads within any sliding minute. Only
 * granted reloads count toward the limit, and a reload exactly a minute old no longer counts.
 */
#include "reload_budget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using hxv::ReloadBudget;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One case: the times at which the process ended, and the expected verdict for each.
struct Case {
    const char* label;
    std::vector<milliseconds> at;  // times of the process's ends, from an arbitrary start
    std::string want;              // per end: 'r' reloaded, '-' left as it is
};

TEST(ReloadBudget, AtMostThreeReloadsInAnyMinute) {
    // Worked example for the row where refusals do not count: 0, 1 and 2 are granted. 30 and 59
    // are refused because three grants lie within the minute. At 60 the grant at 0 has aged out,
    // so it is granted, and likewise the grant at 1 for the first 61. The second 61 then sees
    // grants at 2, 60 and 61 and is refused.
    const Case cases[] = {
        {"one end", {seconds(0)}, "r"},
        {"three ends at once", {seconds(0), seconds(0), seconds(0)}, "rrr"},
        {"the fourth in a minute is refused", {seconds(0), seconds(1), seconds(2), seconds(3)}, "rrr-"},
        {"a minute after the first, one more", {seconds(0), seconds(1), seconds(2), seconds(60)}, "rrrr"},
        {"one millisecond short of the minute", {seconds(0), seconds(1), seconds(2), seconds(60) - milliseconds(1)},
         "rrr-"},
        {"refusals do not count", {seconds(0), seconds(1), seconds(2), seconds(30), seconds(59), seconds(60),
                                   seconds(61), seconds(61)},
         "rrr--rr-"},
        {"the window slides", {seconds(0), seconds(50), seconds(100), seconds(110), seconds(120), seconds(150)},
         "rrrrr-"},
        {"a steady crash every 20 s reloads for ever", {seconds(0), seconds(20), seconds(40), seconds(60),
                                                      seconds(80), seconds(100)},
         "rrrrrr"},
    };
    // Every case is offset from a point 1000 hours past the clock's epoch, so case times are
    // relative to an arbitrary start.
    const auto start = ReloadBudget::Clock::time_point() + std::chrono::hours(1000);
    for (const Case& c : cases) {
        // A fresh budget for each case, so no case sees another case's grants.
        ReloadBudget budget;
        std::string got;
        for (milliseconds t : c.at) got += budget.take(start + t) ? 'r' : '-';
        EXPECT_EQ(got, c.want) << c.label;
    }
}

}  // namespace
