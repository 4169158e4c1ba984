// The windows of --tune: for each tunable setting, the widest run of values around the one in
// force over which the counted verdicts stay the target sequence, the other settings fixed.
#pragma once

#include "tools/tune/tune_settings.h"
#include "tools/tune/tune_trace.h"

#include <functional>
#include <string>
#include <vector>

struct TuneWindow {
    Tunable setting;
    long long value;                  // in force (a filter value: its slider position)
    long long range_low, range_high;  // the widget's range, widened to hold the value
    bool keeps;                       // the value in force gives the target verdicts
    bool found;                       // some value does (always when keeps)
    long long low, high;              // the window: around the value, else the nearest one
};

// The twelve windows that keep the `expected` verdicts (true = OK; the parts lined up with them
// by arrival), else (nullptr) the sequence of verdicts counted, in the order of tunables(), on
// `threads` threads. First checks that re-running the recorded passes and the cycle at the
// values in force gives what the station computed, pixel for pixel and verdict for verdict:
// false, with `error`, if not. `progress(done, total)` is called as settings finish, from any
// thread.
bool tune_windows(const TuneTrace &trace, const std::vector<bool> *expected, int threads,
                  const std::function<void(int, int)> &progress, std::vector<TuneWindow> &windows,
                  std::string &error);

// The verdicts of the trace at the values in force, as the station counted them.
std::vector<bool> counted_kinds(const TuneTrace &trace);
