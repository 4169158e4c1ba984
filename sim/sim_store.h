// The simulated line's counters, kept in a store of their own: parts judged on the simulated
// line must never add to the counts of a station on a real line that shares the user's settings.
#pragma once

#include <QString>

// Points the counter store (QSettings' user scope, both formats) at the folder
// "camera-check-sim" of the user's configuration home ($XDG_CONFIG_HOME, else ~/.config) and
// returns that folder. Same organisation, keys and values as the station's store, so the
// simulated line's counts survive its restarts too. Call before the window exists: the window
// loads the counters as it is made.
QString keep_simulated_counters_apart();
