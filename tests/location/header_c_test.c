/* The public header compiles as C, and its types match the documented signatures. */
#include "hxgeo.h"

/* These callbacks have exactly the parameter lists the two callback types must accept; the casts
   to void keep unused-parameter warnings quiet. */
static void onRequest(int32_t status) { (void)status; }
static void onFix(int32_t ok, int64_t age, int32_t status, double lat, double lng) {
    (void)ok; (void)age; (void)status; (void)lat; (void)lng;
}

/* Each assignment fails to compile if the header's declarations differ from the written
   signatures; the return value also checks two status codes, -1 and 3. */
int main(void) {
    hx_loc_request_cb r = onRequest;
    hx_loc_fix_cb f = onFix;
    int32_t (*status)(void) = hx_loc_status;
    void (*request)(hx_loc_request_cb) = hx_loc_request;
    void (*fix)(int32_t, hx_loc_fix_cb) = hx_loc_fix;
    int codes[] = {HX_LOC_NO_USAGE_STRING, HX_LOC_NOT_DETERMINED, HX_LOC_RESTRICTED, HX_LOC_DENIED,
                   HX_LOC_AUTHORIZED};
    return (r && f && status && request && fix && codes[0] == -1 && codes[4] == 3) ? 0 : 1;
}
