// The configuration values the station works with now.
#pragma once

#include "core/config_table.h"

class QWidget;

// The 24 module variables, in the order of the configuration table.
ConfigValues config_in_force();
// Sets the 24 module variables; the widgets and Master.txt are left as they are.
void set_config_in_force(const ConfigValues &values);

// The mask's limits as the sliders of `window` stand, found by the table's objectNames.
MaskLimits slider_limits_of(const QWidget &window);
