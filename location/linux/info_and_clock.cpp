// Two of the platform functions of platform.hpp on Linux, the ones that need no main loop: the
// host's Info dictionary (Info.plist beside the executable) and the wall clock. The main queue is
// in glib_main_queue.cpp; the location manager's factory in geoclue_factory.cpp.
#include <chrono>
#include <string>

#include "info_plist.hpp"
#include "platform.hpp"

namespace hx {

namespace {

// Where the Info dictionary lives is settled once: the executable of a running process does not
// change, just as the platform's main bundle is resolved once per process. Resolving it each time
// was a third of the usage-string guard (readlink and path handling, about 6 µs; scripts/bench).
const std::string& infoPath() {
    static const std::string* const path = new std::string(infoplist::pathBesideExecutable());
    return *path;
}

}  // namespace

bool platform::infoHasAnyKey(std::initializer_list<const char*> keys) {
    const std::string& path = infoPath();
    return !path.empty() && infoplist::hasAnyKey(path, keys);
}

std::optional<std::string> platform::infoString(const char* key) {
    const std::string& path = infoPath();
    if (path.empty()) return std::nullopt;
    return infoplist::stringValue(path, key);
}

double platform::now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace hx
