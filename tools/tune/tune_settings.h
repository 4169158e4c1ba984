// The settings that --set changes and --tune sweeps.
#pragma once

#include <QString>

#include <string>
#include <utility>
#include <vector>

// "NAME=VALUE" with NAME one of the 24 values of "Master.txt" and VALUE a decimal int
// (optional minus sign). False, with `error`, for anything else.
bool parse_setting(const QString &text, std::pair<int, int> &setting, std::string &error);

// The 24 names, comma-separated, for usage messages.
std::string setting_names();

// How a tunable setting reaches the verdicts.
enum class TuneKind {
    Smoothing,   // filter_loc1, filter_loc2: the bilateral filter's sigmas
    ColourBound, // filter_hue1 ... filter_val2: the HSV box
    Threshold,   // start_threshold: the presence rule
    Hold,        // input_wait, ok_hold, ng_hold: the debounce holds
};

struct Tunable {
    int index;        // ConfigIndex
    TuneKind kind;
    int low, high;    // the range of its widget (start_threshold: up to the start region's area)
    int channel;      // ColourBound: 0 H, 1 S, 2 V
    bool upper;       // ColourBound: the upper bound
    int divisor;      // Hold: value / divisor frames
};

// The twelve, in the order their windows are printed.
const std::vector<Tunable> &tunables();
