/*
 * Maps one host command line to a single Action chosen by its cmd field. Unknown commands, refused
 * addresses and bad volumes yield the default None action.
 */
#include "command.hpp"

#include "gate.hpp"
#include "json_read.hpp"
#include "page_script.hpp"

namespace hxv {

Action decideCommand(std::string_view line) {
    const std::string cmd = field(line, "cmd");
    if (cmd == "close") return {Action::Close, {}};
    if (cmd == "focus") return {Action::Focus, {}};
    if (cmd == "navigate") {
        std::string url = field(line, "url");
        // Only an address that passes the gate is navigated to; any other gives None.
        if (allowed(url)) return {Action::Navigate, std::move(url)};
        return {};
    }
    if (cmd == "play" || cmd == "pause") return {Action::Eval, pageCommandScript(cmd.c_str(), -1)};
    if (cmd == "exitfull") return {Action::Eval, std::string(kExitFullScript)};
    if (cmd == "volume") {
        const std::optional<int64_t> v = readVolume(line);
        // The volume must read as an integer from 0 to 100; a missing value or 101 gives None.
        if (v && *v >= 0 && *v <= 100) return {Action::Eval, pageCommandScript("volume", *v)};
        return {};
    }
    return {};
}

}  // namespace hxv
