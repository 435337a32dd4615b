/* libhxgeo: location status, permission request and one coarse location fix.
 *
 * Threading contract:
 *  - The three functions may be called from any thread.
 *  - Each first checks, on the calling thread, that the application declares a location usage
 *    string. Without one, hx_loc_status returns HX_LOC_NO_USAGE_STRING and the callbacks are called
 *    with it at once, on the calling thread, before the function returns.
 *  - Otherwise all work runs on the main thread (the process's initial thread), which must keep
 *    running its main loop: callbacks are called there, always after the function has returned.
 *  - hx_loc_status called off the main thread blocks until the main thread has run the query; never
 *    call it from a thread the main thread is waiting for.
 *  - Every call with a non-null callback is answered exactly once; a null callback makes the call
 *    a no-op. Callbacks may call the three functions again.
 */
#ifndef HXGEO_H
#define HXGEO_H

#include <stdint.h>

#if defined(_WIN32)
#define HXGEO_API __declspec(dllexport)
#else
#define HXGEO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Location status codes. */
#define HX_LOC_NO_USAGE_STRING ((int32_t)-1) /* the application declares no usage string */
#define HX_LOC_NOT_DETERMINED ((int32_t)0)   /* the user has not decided yet */
#define HX_LOC_RESTRICTED ((int32_t)1)       /* the user may not allow it */
#define HX_LOC_DENIED ((int32_t)2)           /* denied, or location switched off system-wide */
#define HX_LOC_AUTHORIZED ((int32_t)3)       /* allowed (always or while in use) */

/* Answer to hx_loc_request: the status at the moment of answering. */
typedef void (*hx_loc_request_cb)(int32_t status);

/* Answer to hx_loc_fix. ok is 1 when a location is delivered, else 0 (then age, lat and lng are 0).
 * age_ms: milliseconds since the location was taken, never negative. status: as hx_loc_status. */
typedef void (*hx_loc_fix_cb)(int32_t ok, int64_t age_ms, int32_t status, double lat, double lng);

/* The current location status code (see above). */
HXGEO_API int32_t hx_loc_status(void);

/* Asks the user for permission to use location while the application is in use. Answered at the
 * latest after 120 seconds with the status of that moment (0 if the user has not decided). */
HXGEO_API void hx_loc_request(hx_loc_request_cb cb);

/* Takes one coarse (kilometre-accuracy) location fix; answered with ok 0 after timeout_ms
 * milliseconds (0 or less counts as 1) if no location has arrived. Never asks for permission. */
HXGEO_API void hx_loc_fix(int32_t timeout_ms, hx_loc_fix_cb cb);

#ifdef __cplusplus
}
#endif

#endif /* HXGEO_H */
