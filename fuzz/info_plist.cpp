// Arbitrary bytes as the Info.plist beside the executable (XML, binary or neither): the Info
// dictionary reader must not crash, leak or read out of bounds, must answer the same twice in a
// row (it reads afresh on every call), and a key with a string value must count as present.
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "oracle.hpp"
#include "platform.hpp"

namespace {

std::string g_plist;  // Info.plist beside this executable, in a directory of its own

void writeFile(const std::string& path, const uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(std::fwrite(data, 1, size, f) == size || size == 0);
    FUZZ_CHECK(std::fclose(f) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    FUZZ_CHECK(n > 0);
    const std::string path(exe, static_cast<std::size_t>(n));
    g_plist = path.substr(0, path.rfind('/') + 1) + "Info.plist";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    writeFile(g_plist, data, size);
    for (const char* key : {"NSLocationUsageDescription", "NSLocationWhenInUseUsageDescription",
                            "CFBundleIdentifier", ""}) {
        const bool has = hx::platform::infoHasAnyKey({key});
        const std::optional<std::string> value = hx::platform::infoString(key);
        FUZZ_CHECK(has == hx::platform::infoHasAnyKey({key}));
        FUZZ_CHECK(value == hx::platform::infoString(key));
        if (value) FUZZ_CHECK(has);
    }
    return 0;
}
