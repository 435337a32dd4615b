// readString against the reference at every quote of the input (the first 16), at 0, at the end
// and past it: same result, same bytes, and `out` untouched exactly when no literal starts there.
#include <cstdint>
#include <limits>
#include <string>

#include "json_read.hpp"
#include "oracle.hpp"

namespace {

void check(std::string_view text, std::size_t pos) {
    static const std::string kSentinel = "left alone\xff";
    std::string out = kSentinel;
    const bool ok = hxv::readString(text, pos, out);
    const oracle::Read want = oracle::readString(text, pos);
    FUZZ_CHECK(ok == want.ok);
    if (want.touched) FUZZ_CHECK(out == want.out);
    else FUZZ_CHECK(out == kSentinel);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, 0);
    check(text, size);
    check(text, size + 1);
    check(text, std::numeric_limits<std::size_t>::max());
    int quotes = 0;
    for (std::size_t i = 1; i < size && quotes < 16; ++i) {
        if (text[i] != '"') continue;
        check(text, i);
        ++quotes;
    }
    return 0;
}
