/*
 * Checks hx::geoclueDesktopId against a table: a non-empty bundle id is expected as given,
 * otherwise the executable path's last component, and the name hxgeo when the bundle id is absent
 * or empty and the path is empty.
 */
#include "geoclue_manager.hpp"

#include <gtest/gtest.h>

namespace {

struct Row {
    const char* label;
    std::optional<std::string> bundleId;
    std::string exe;
    std::string want;
};

TEST(GeoclueDesktopId, BundleIdentifierElseExecutableName) {
    const Row rows[] = {
        {"bundle id wins", std::string("com.halvix.app"), "/opt/halvix/bin/halvix", "com.halvix.app"},
        {"no bundle id", std::nullopt, "/opt/halvix/bin/halvix", "halvix"},
        {"empty bundle id counts as none", std::string(), "/usr/bin/host-app", "host-app"},
        {"no executable path either", std::nullopt, "", "hxgeo"},
    };
    for (const auto& r : rows) EXPECT_EQ(hx::geoclueDesktopId(r.bundleId, r.exe), r.want) << r.label;
}

}  // namespace
