// The whole per-line decision of the command loop. Every action must follow from the decoded
// "cmd" (read with the reference), and its payload must be one of the few things the loop may
// hand on: an address inside the gate, or one of the known page scripts.
#include <cstdint>
#include <string>

#include "command.hpp"
#include "oracle.hpp"

namespace {

// Written out here rather than taken from the code under test.
constexpr std::string_view kPrefix = "https://halvix.com/app/video?";
constexpr std::string_view kExitFull =
    "(function(d){if(d.fullscreenElement||d.webkitFullscreenElement)"
    "(d.exitFullscreen||d.webkitExitFullscreen).call(d)})(document)";

std::string pageCall(std::string_view args) {
    return "window.hxVideoCommand&&window.hxVideoCommand(" + std::string(args) + ")";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const hxv::Action a = hxv::decideCommand(line);
    const std::string cmd = oracle::field(line, "cmd");
    using K = hxv::Action;

    FUZZ_CHECK(kExitFull.size() == 125);
    if (a.kind == K::Close || a.kind == K::Focus || a.kind == K::None) FUZZ_CHECK(a.text.empty());
    if (cmd == "close") FUZZ_CHECK(a.kind == K::Close);
    else if (cmd == "focus") FUZZ_CHECK(a.kind == K::Focus);
    else if (cmd == "navigate") {
        const std::string url = oracle::field(line, "url");
        if (url.starts_with(kPrefix)) FUZZ_CHECK(a.kind == K::Navigate && a.text == url);
        else FUZZ_CHECK(a.kind == K::None);
    } else if (cmd == "play") FUZZ_CHECK(a.kind == K::Eval && a.text == pageCall("'play'"));
    else if (cmd == "pause") FUZZ_CHECK(a.kind == K::Eval && a.text == pageCall("'pause'"));
    else if (cmd == "exitfull") FUZZ_CHECK(a.kind == K::Eval && a.text == kExitFull);
    else if (cmd == "volume") {
        const auto v = oracle::volume(line);
        if (v && *v >= 0 && *v <= 100)
            FUZZ_CHECK(a.kind == K::Eval && a.text == pageCall("'volume'," + std::to_string(*v)));
        else FUZZ_CHECK(a.kind == K::None);
    } else FUZZ_CHECK(a.kind == K::None);

    // Restated on the action alone, whatever the line: what may leave the loop at all.
    if (a.kind == K::Navigate) FUZZ_CHECK(a.text.starts_with(kPrefix));
    if (a.kind == K::Eval) FUZZ_CHECK(a.text.size() <= 159 && a.text.find('\0') == std::string::npos);
    return 0;
}
