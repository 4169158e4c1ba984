// What a library's results come to: the joint window of each setting over the items judged
// with the library's values, the JUnit file and the HTML index.
#pragma once

#include "tools/suite/suite_run.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The values of one setting that keep every item right, the others unchanged: the items' own
// windows intersected. An item whose window has no values, or windows that do not meet, leave
// it empty (`found` false), with the items in `conflict`.
struct JointWindow {
    QString setting;
    long long value = 0;  // in force (a filter value: its slider position)
    bool found = false;
    long long low = 0, high = 0;
    long long range_low = 0, range_high = 0;  // the setting's range, widened to hold the value
    QString low_item, high_item;  // the items that set each end; empty where the range does
    QStringList conflict;         // when not found: the items that no one value satisfies together
    bool holds() const { return found && low <= value && value <= high; }
    // Whether an item sets an end: one that only the range sets is no place where the verdicts
    // change, and no margin is kept from it.
    bool limited() const { return found && (!low_item.isEmpty() || !high_item.isEmpty()); }
    // The distance from the value in force to the nearer end that an item sets, as a fraction
    // of the range (1 when no item sets either end); -1 when the value lies outside.
    double margin() const;
};

// The windows of `results` (those judged with the library's values and `values`, with a tune),
// one per tunable setting in the tune's order. Empty when no such result has windows.
std::vector<JointWindow> joint_windows(const std::vector<ItemResult> &results, const ConfigValues &values);

// The JUnit XML of a run: one test case per item, a failure per part judged wrong, an error for
// an item that could not be judged. False, with `error`, when the file cannot be written.
bool write_junit(const QString &path, const QString &suite_name, const std::vector<ItemResult> &results,
                 std::string &error);

// `results`/index.html: a row per item linking its report. False, with `error`, when it cannot
// be written.
bool write_index(const QString &results_folder, const QString &library_name, const std::vector<ItemResult> &results,
                 std::string &error);
