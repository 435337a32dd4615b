#include "page_script.hpp"

// Implemented on the units branch.
