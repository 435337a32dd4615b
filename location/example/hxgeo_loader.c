#include "hxgeo_loader.h"

#include <dlfcn.h>
#include <stdio.h>

/* A function pointer from dlsym, without the object-to-function pointer cast ISO C leaves
 * undefined (POSIX guarantees the representation; this is the form its dlsym page shows). */
#define HXGEO_FIND(handle, name, dest) (*(void **)(&(dest)) = dlsym((handle), (name)))

const char *hxgeo_load(const char *path, hxgeo_fns *out) {
    static _Thread_local char reason[512];
    void *handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return dlerror();
    hxgeo_fns fns;
    const char *missing = !HXGEO_FIND(handle, "hx_loc_status", fns.status)     ? "hx_loc_status"
                          : !HXGEO_FIND(handle, "hx_loc_request", fns.request) ? "hx_loc_request"
                          : !HXGEO_FIND(handle, "hx_loc_fix", fns.fix)         ? "hx_loc_fix"
                                                                               : NULL;
    if (missing) {
        snprintf(reason, sizeof reason, "%s does not export %s", path, missing);
        dlclose(handle);
        return reason;
    }
    *out = fns;
    return NULL;
}
