// The location manager of the shipped library: GeoClue, under the desktop id the host's Info
// dictionary or executable gives. Its own file, so that programs driving GeoclueManager directly
// (tests) link the manager without the Info dictionary, and the test-only library links another
// factory (tests/location/sim_platform.cpp) instead of this one.
#include <filesystem>
#include <memory>
#include <system_error>

#include "geoclue_manager.hpp"
#include "platform.hpp"

namespace hx {

std::unique_ptr<LocationManager> platform::makeLocationManager() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return std::make_unique<GeoclueManager>(
        geoclueDesktopId(platform::infoString("CFBundleIdentifier"), ec ? "" : exe.string()));
}

}  // namespace hx
