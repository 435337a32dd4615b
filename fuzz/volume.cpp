// The volume reading against strtoll on a NUL-terminated copy of the line after the key search.
#include <cstdint>
#include <string>

#include "json_read.hpp"
#include "oracle.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(hxv::readVolume(line) == oracle::volume(line));
    return 0;
}
