// The configuration values the station works with now.
#pragma once

#include "core/config_table.h"

// The 24 module variables, in the order of the configuration table.
ConfigValues config_in_force();
