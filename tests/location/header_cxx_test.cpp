// The public header compiles as C++ with C linkage for the three functions.
#include "hxgeo.h"

#include <type_traits>

static_assert(std::is_same_v<hx_loc_request_cb, void (*)(int32_t)>);
static_assert(std::is_same_v<hx_loc_fix_cb, void (*)(int32_t, int64_t, int32_t, double, double)>);
static_assert(std::is_same_v<decltype(&hx_loc_status), int32_t (*)()>);
static_assert(std::is_same_v<decltype(&hx_loc_fix), void (*)(int32_t, hx_loc_fix_cb)>);
static_assert(HX_LOC_NO_USAGE_STRING == -1 && HX_LOC_NOT_DETERMINED == 0 && HX_LOC_RESTRICTED == 1 &&
              HX_LOC_DENIED == 2 && HX_LOC_AUTHORIZED == 3);

int main() { return 0; }
