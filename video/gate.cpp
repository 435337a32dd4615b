/*
 * The address gate is a plain byte-for-byte prefix test.
 */
#include "gate.hpp"

namespace hxv {

bool allowed(std::string_view address) {
    return address.starts_with(kAllowedPrefix);
}

}  // namespace hxv
