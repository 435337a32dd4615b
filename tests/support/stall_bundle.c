/* A web-process extension that never finishes loading: with WEBKIT_INJECTED_BUNDLE_PATH pointing
 * at the folder holding it, the web engine starts but never runs a page script, so tests can see
 * what the program does when its page cannot call back. */
#include <unistd.h>

__attribute__((constructor)) static void stall(void) {
    for (;;)
        pause();
}
