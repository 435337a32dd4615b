// keySearch and field against the reference. The first byte gives a key length (0 to 7), the
// key follows, the rest is the line; the keys the command loop uses are tried on every line.
#include <cstdint>
#include <string>

#include "json_read.hpp"
#include "oracle.hpp"

namespace {

void check(std::string_view line, std::string_view key) {
    const std::size_t at = hxv::keySearch(line, key);
    const auto want = oracle::keySearch(line, key);
    FUZZ_CHECK(want ? at == *want : at == std::string_view::npos);
    if (want) FUZZ_CHECK(at <= line.size());
    FUZZ_CHECK(hxv::field(line, key) == oracle::field(line, key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t keyLength = std::min<std::size_t>(data[0] % 8, input.size());
    check(input.substr(keyLength), input.substr(0, keyLength));
    for (const std::string_view key : {"cmd", "url", "v"}) check(input, key);
    return 0;
}
