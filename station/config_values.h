// The configuration values the station works with now.
#pragma once

#include "core/config_table.h"

class QWidget;

// The 24 module variables, in the order of the configuration table.
ConfigValues config_in_force();

// The mask's limits as the sliders of `window` stand, found by the table's objectNames.
MaskLimits slider_limits_of(const QWidget &window);
