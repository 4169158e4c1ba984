// --suggest: values of the tunable settings that keep every item judged with the library's values
// right, each as far from where it would fail as the others allow.
#pragma once

#include "tools/suite/suite_results.h"

#include <cstdio>
#include <string>
#include <vector>

struct Suggestion {
    bool found = false;
    std::vector<JointWindow> in_force;  // the windows at the library's values
    std::vector<JointWindow> windows;   // at the suggested values (found) or the last tried
    std::vector<std::pair<int, int>> values;  // the tunables' suggested values (ConfigIndex, value)
    double margin_in_force = -1, margin = -1;  // the smallest margin over all settings and items
    int rounds = 0;                           // the tunes run after the first
    QStringList wrong_items;                  // when not found: the items the values in force judge wrong
};

// The smallest margin of `windows`; -1 when one has no window or leaves out its value.
double smallest_margin(const std::vector<JointWindow> &windows);

// From the first tune's results (`first`, the library run with the plan's tune at the values in
// force): coordinate ascent towards the middles of the joint windows. Each round tunes the library
// with the settings moved towards those middles, all together and else one at a time from the
// smallest margin up, and takes a move when every item stays right and the margins, from the
// smallest up, grow (every window moves with the other settings); until no move is taken, or a
// bounded number of moves. The tunes' results go to `work` (one folder per set of values, so
// that a rerun resumes). False, with `error`, when a tune cannot be run.
bool suggest_values(const SuiteLibrary &library, const RunPlan &plan, const std::vector<ItemResult> &first,
                    const QString &work, int jobs, std::FILE *terminal, Suggestion &suggestion, std::string &error);

// The library's Master.txt with the suggestion's values, as the station reads it.
QByteArray suggested_master_text(const SuiteLibrary &library, const Suggestion &suggestion);
