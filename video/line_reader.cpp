#include "line_reader.hpp"

// Implemented on the units branch.
