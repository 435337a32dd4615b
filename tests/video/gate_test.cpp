/*
 * Table test of hxv::allowed. The cases show that an address passes only when it begins, byte for
 * byte, with one exact prefix ending in a question mark, and that whatever follows that prefix is
 * not looked at, even a zero byte or another host name.
 */
#include "gate.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(Allowed, Table) {
    // Each refused case changes one spot of the prefix: case, scheme, port, trailing dot, user
    // part, look-alike host or extra path. The check compares plain bytes, not a parsed address,
    // so any other spelling of the same place is refused.
    const struct {
        const char* label;
        std::string address;
        bool ok;
    } cases[] = {
        {"prefix alone", "https://halvix.com/app/video?", true},
        {"prefix and query", "https://halvix.com/app/video?id=2&t=1", true},
        {"white space after prefix", "https://halvix.com/app/video? x", true},
        {"anything after prefix", "https://halvix.com/app/video?\0\xff@evil.example/"s, true},
        {"empty", "", false},
        {"prefix without question mark", "https://halvix.com/app/video", false},
        {"white space before scheme", " https://halvix.com/app/video?", false},
        {"scheme in capitals", "HTTPS://halvix.com/app/video?", false},
        {"plain http", "http://halvix.com/app/video?", false},
        {"host in capitals", "https://HALVIX.com/app/video?", false},
        {"port", "https://halvix.com:443/app/video?", false},
        {"trailing dot", "https://halvix.com./app/video?", false},
        {"user part", "https://user@halvix.com/app/video?", false},
        {"look-alike subdomain", "https://halvix.com.evil.example/app/video?", false},
        {"look-alike user part", "https://halvix.com@evil.example/app/video?", false},
        {"other host", "https://evil.example/app/video?", false},
        {"subdomain of host", "https://www.halvix.com/app/video?", false},
        {"extra slash before query", "https://halvix.com/app/video/?", false},
        {"extra letters after video", "https://halvix.com/app/videos?", false},
        {"percent-escaped slash", "https://halvix.com%2Fapp/video?", false},
        {"backslash for slash", "https:\\\\halvix.com/app/video?", false},
        {"zero byte inside prefix", "https://halvix.com\0/app/video?"s, false},
    };
    // The s-suffixed literals keep their zero bytes, so allowed must look at the full length
    // rather than stopping at the first zero.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(hxv::allowed(c.address), c.ok);
    }
}

}  // namespace
