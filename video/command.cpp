#include "command.hpp"

// Implemented on the units branch.
