/* Loads libhxgeo at run time, as a host application does, and finds its three functions. Shared by
 * every program of ours that plays the host: the example, the test hosts and the benchmark.
 * C, usable from C and C++. */
#ifndef HXGEO_LOADER_H
#define HXGEO_LOADER_H

#include "hxgeo.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct hxgeo_fns {
    int32_t (*status)(void);
    void (*request)(hx_loc_request_cb cb);
    void (*fix)(int32_t timeout_ms, hx_loc_fix_cb cb);
} hxgeo_fns;

/* Opens the library at `path` (dlopen, RTLD_NOW | RTLD_LOCAL) and fills `out` with its three
 * functions. Returns NULL on success; else a one-line reason for a person, valid until the next
 * call on this thread, and `out` is left unset. The library is never unloaded: the coordinator
 * inside it lives until the process ends. */
const char *hxgeo_load(const char *path, hxgeo_fns *out);

#ifdef __cplusplus
}
#endif

#endif /* HXGEO_LOADER_H */
