// The Info.plist reader answers from the file as it is at each lookup, also when the file is
// rewritten between lookups with the same size (its parse is reused only for identical bytes).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "info_plist.hpp"

namespace {

std::string xmlWith(const std::string& key, const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>" + key +
           "</key><string>" + value + "</string></dict></plist>\n";
}

TEST(InfoPlist, EveryLookupSeesTheFileAsItIsNow) {
    char dir[] = "/tmp/hxgeo-plist-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/Info.plist";
    const char* key = "NSLocationWhenInUseUsageDescription";
    struct Step {
        const char* label;
        bool write;  // false: remove the file
        std::string content;
        bool has;
        const char* value;  // expected string value, or null
    };
    const Step steps[] = {
        {"no file", false, "", false, nullptr},
        {"declared", true, xmlWith(key, "Weather"), true, "Weather"},
        {"same bytes again", true, xmlWith(key, "Weather"), true, "Weather"},
        {"same size, other value", true, xmlWith(key, "Wind!!!"), true, "Wind!!!"},
        {"same size, key renamed", true, xmlWith("NSLocationWhenInUseUsageDescriptioX", "Wind!!!"), false, nullptr},
        {"declared again", true, xmlWith(key, "Wind!!!"), true, "Wind!!!"},
        {"emptied", true, "", false, nullptr},
        {"not a property list", true, "garbage", false, nullptr},
        {"removed", false, "", false, nullptr},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        if (s.write) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << s.content;
        } else {
            std::remove(path.c_str());
        }
        EXPECT_EQ(hx::infoplist::hasKey(path, key), s.has);
        const auto value = hx::infoplist::stringValue(path, key);
        EXPECT_EQ(value.has_value(), s.value != nullptr);
        if (value && s.value) {
            EXPECT_EQ(*value, s.value);
        }
    }
    rmdir(dir);
}

}  // namespace
