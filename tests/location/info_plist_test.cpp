// The Info.plist reader on real files: which values it gives back, that a hostile file (a string
// holding a zero byte, which makes libplist 2.2 abort in plist_get_string_val) is treated as having
// no usable value instead of taking the host down, and that every lookup sees the file as it is
// then, also after a rewrite of the same size (the parse is reused only for identical bytes).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <fstream>
#include <optional>
#include <string>

#include "info_plist.hpp"

namespace {

// Wraps a plist body in the XML declaration and the plist element, so each case spells out only
// its root object.
std::string xmlPlist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + body + "\n</plist>\n";
}

// One table row: the bytes written to disk, the key looked up, and what hasKey and stringValue
// should report; nullopt means no usable string, which is different from the empty string in the
// "empty string" row.
struct Case {
    const char* label;
    std::string file;
    const char* key;
    bool hasKey;
    std::optional<std::string> value;
};

TEST(InfoPlist, StringValues) {
    // The zero byte is appended as a separate char because a string literal would end at it;
    // std::string keeps it, so it reaches the file.
    const std::string zero = std::string("com.halvix") + '\0' + "Desktop";
    // Only a key in the root dict counts: "nested only" and "array root" report no key, while "not
    // a string" has the key but no string value.
    const Case cases[] = {
        {"string", xmlPlist("<dict><key>CFBundleIdentifier</key><string>com.halvix.Desktop</string></dict>"),
         "CFBundleIdentifier", true, "com.halvix.Desktop"},
        {"empty string", xmlPlist("<dict><key>CFBundleIdentifier</key><string></string></dict>"),
         "CFBundleIdentifier", true, ""},
        {"not a string", xmlPlist("<dict><key>CFBundleIdentifier</key><integer>7</integer></dict>"),
         "CFBundleIdentifier", true, std::nullopt},
        {"zero byte inside", xmlPlist("<dict><key>CFBundleIdentifier</key><string>" + zero + "</string></dict>"),
         "CFBundleIdentifier", true, std::nullopt},
        {"nested only", xmlPlist("<dict><key>a</key><dict><key>CFBundleIdentifier</key><string>x</string></dict></dict>"),
         "CFBundleIdentifier", false, std::nullopt},
        {"array root", xmlPlist("<array><string>CFBundleIdentifier</string></array>"),
         "CFBundleIdentifier", false, std::nullopt},
        {"truncated", "<plist><dict><key>CFBundleIdentifier</key>", "CFBundleIdentifier", false, std::nullopt},
        {"empty file", "", "CFBundleIdentifier", false, std::nullopt},
    };
    // mkdtemp rewrites the trailing XXXXXX in place, so the template has to be a writable array
    // rather than a literal.
    char dirTemplate[] = "/tmp/hxgeo-plist-XXXXXX";
    const std::string dir = mkdtemp(dirTemplate);
    const std::string path = dir + "/Info.plist";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The temporary stream is flushed and closed at the end of the statement, so the file is
        // complete before the lookups; trunc makes a shorter case replace a longer one entirely.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
        EXPECT_EQ(hx::infoplist::hasKey(path, c.key), c.hasKey);
        EXPECT_EQ(hx::infoplist::stringValue(path, c.key), c.value);
    }
    // A path that was never created reports no key instead of failing.
    EXPECT_FALSE(hx::infoplist::hasKey(dir + "/missing.plist", "CFBundleIdentifier"));
    // The file has to go first, because rmdir removes only an empty directory.
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

// Puts a single key/string pair in the root dict, so keys and values of equal length give files of
// equal size.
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
    // "Weather" and "Wind!!!" both have seven characters, and the renamed key keeps its length, so
    // rows three to six rewrite the file at the same size; only "same bytes again" writes
    // identical bytes.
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
        // Presence is compared on its own, so a null expected value is never dereferenced.
        EXPECT_EQ(value.has_value(), s.value != nullptr);
        if (value && s.value) {
            EXPECT_EQ(*value, s.value);
        }
    }
    // The last step removed the file, so the directory is empty here.
    rmdir(dir);
}

}  // namespace
