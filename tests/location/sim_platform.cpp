// The location manager of the test-only library libhxgeo_sim: the simulated manager, scripted by
// the environment variable HXGEO_SIM (see parseScript), on the real GLib main queue. With
// HXGEO_SIM_LOG set, each manager event (create, permission, location) is appended to that file
// as a line, so a test can see whether the platform was touched at all.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform.hpp"
#include "sim_manager.hpp"

namespace hx {

std::unique_ptr<LocationManager> platform::makeLocationManager() {
    const char* script = std::getenv("HXGEO_SIM");
    const char* logPath = std::getenv("HXGEO_SIM_LOG");
    sim::SimManager::Log log;
    if (logPath && *logPath) {
        std::string path = logPath;
        log = [path](const char* event) {
            if (FILE* f = std::fopen(path.c_str(), "a")) {
                std::fprintf(f, "%s\n", event);
                std::fclose(f);
            }
        };
    }
    return std::make_unique<sim::SimManager>(platform::mainQueue(), sim::parseScript(script ? script : ""),
                                             platform::now, log);
}

}  // namespace hx
