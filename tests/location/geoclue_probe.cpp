// Drives the GeoClue manager directly, as the coordinator would, for the rig tests: reads one
// command per line on stdin and prints every notification as one line on stdout.
//   commands: state | auth | fix | quit
//   lines:    state enabled=E auth=A
//             changed enabled=E auth=A main=M
//             location lat=.. lng=.. ts=.. main=M
//             fail main=M
// main=1 when the notification came on the main thread. Usage:
//   geoclue_probe --desktop-id ID [--recheck-us N]
#include "geoclue_manager.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int onMain() { return gettid() == getpid() ? 1 : 0; }

struct Recorder final : hx::LocationDelegate {
    hx::LocationManager* manager = nullptr;
    void locationManagerDidChangeAuthorization() override {
        std::printf("changed enabled=%d auth=%d main=%d\n", manager->pollLocationServices() ? 1 : 0,
                    manager->authorizationStatus(), onMain());
        std::fflush(stdout);
    }
    void didUpdateLocations(const std::vector<hx::Location>& locations) override {
        const auto& l = locations.back();
        std::printf("location lat=%.6f lng=%.6f ts=%.6f main=%d\n", l.latitude, l.longitude, l.timestamp, onMain());
        std::fflush(stdout);
    }
    void didFailWithError() override {
        std::printf("fail main=%d\n", onMain());
        std::fflush(stdout);
    }
};

GMainLoop* g_loop;
hx::GeoclueManager* g_manager;

gboolean onCommand(GIOChannel* in, GIOCondition, gpointer) {
    char* line = nullptr;
    GIOStatus st = g_io_channel_read_line(in, &line, nullptr, nullptr, nullptr);
    if (st == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
    if (st != G_IO_STATUS_NORMAL || std::strncmp(line, "quit", 4) == 0) {
        g_free(line);
        g_main_loop_quit(g_loop);
        return G_SOURCE_REMOVE;
    }
    if (std::strncmp(line, "state", 5) == 0) {
        std::printf("state enabled=%d auth=%d\n", g_manager->pollLocationServices() ? 1 : 0,
                    g_manager->authorizationStatus());
        std::fflush(stdout);
    } else if (std::strncmp(line, "auth", 4) == 0) {
        g_manager->requestWhenInUseAuthorization();
    } else if (std::strncmp(line, "fix", 3) == 0) {
        g_manager->requestLocation();
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    const char* id = nullptr;
    long long recheckUs = 5'000'000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--desktop-id") == 0) id = argv[i + 1];
        else if (std::strcmp(argv[i], "--recheck-us") == 0) recheckUs = std::atoll(argv[i + 1]);
    }
    if (!id) {
        std::fprintf(stderr, "usage: geoclue_probe --desktop-id ID [--recheck-us N]\n");
        return 2;
    }
    g_loop = g_main_loop_new(nullptr, FALSE);
    hx::GeoclueManager manager(id, recheckUs);
    Recorder recorder;
    recorder.manager = &manager;
    g_manager = &manager;
    manager.setDelegate(&recorder);
    manager.setDesiredAccuracy(hx::kAccuracyKilometer);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), onCommand, nullptr);
    g_main_loop_run(g_loop);
    g_io_channel_unref(in);
    manager.setDelegate(nullptr);
    g_main_loop_unref(g_loop);
    return 0;
}
