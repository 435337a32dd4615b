/*
 * Builds the script that calls window.hxVideoCommand, passing the value as a second argument only
 * when it is zero or more.
 */
#include "page_script.hpp"

#include <cstdio>

namespace hxv {

std::string pageCommandScript(const char* name, int64_t value) {
    char buf[160];
    const int n = value < 0
        ? std::snprintf(buf, sizeof buf, "window.hxVideoCommand&&window.hxVideoCommand('%s')", name)
        : std::snprintf(buf, sizeof buf, "window.hxVideoCommand&&window.hxVideoCommand('%s',%ld)",
                        name, static_cast<long>(value));
    // A formatting error gives an empty script.
    if (n < 0) return {};
    // snprintf returns the full length it wanted, so a 200-byte text keeps only the 159 bytes that
    // fit before the terminating zero.
    return std::string(buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n)
                                                                      : sizeof buf - 1);
}

}  // namespace hxv
