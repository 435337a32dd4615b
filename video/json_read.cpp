#include "json_read.hpp"

// Implemented on the units branch.
