// One item of a footage library judged by its own camera-check-replay process, and the result
// that process leaves.
#pragma once

#include "tools/suite/suite_library.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

// How every item of a run is judged.
struct RunPlan {
    QString replay;  // the camera-check-replay binary
    bool tune = false;
    // --set for the items judged with the library's values (a suggestion's values).
    std::vector<std::pair<int, int>> settings;
    // A Master.txt that stands for the library's own for those items; empty for none.
    QString master;
    bool report = true;   // each item's --report into the results folder
    int timeout_s = 0;    // 0: none
};

// What one item came to. `outcome` is "right" (judged as expected), "wrong" (some part judged
// otherwise) or "failed" (the replay could not judge it: a crash, a timeout, a bad file).
struct ItemResult {
    QString item;
    QString outcome;
    int exit_status = -1;  // the replay's; -1 when it did not exit by itself
    // Its replay ended by a signal (a crash, a worker killed, the suite interrupted, a timeout):
    // a result that says nothing for certain of the item, run again by the next run.
    bool signalled = false;
    QString reason;        // for "failed": why, in a line
    QJsonArray verdicts;   // the replay's verdict lines, without "event"
    QJsonArray wrong;      // its wrong lines, without "event"
    QJsonArray windows;    // its window lines (with the plan's tune), without "event"
    QJsonObject summary;   // its summary line, without "event"
    int parts_expected = 0;
    double seconds = 0;    // wall clock of the replay
    bool library_values = false;
    QJsonObject plan;      // what it was judged with: a rerun of another plan does not reuse it
};

// The plan as stored with a result.
QJsonObject plan_record(const RunPlan &plan, const SuiteItem &item);

// Runs the replay on `item`, its report (with plan.report) going to `report_folder`, which it
// replaces only once the replay has ended. `child` holds the replay's process id while it runs
// (0 otherwise), so that the caller can end it.
ItemResult run_item(const SuiteItem &item, const RunPlan &plan, const QString &report_folder,
                    std::atomic<pid_t> *child = nullptr);

QJsonObject result_json(const ItemResult &r);
bool result_from_json(const QJsonObject &o, ItemResult &r);

// The results folder: `NAME.json` per item, written to a temporary file and renamed, and the
// item's report in `NAME.report/`.
QString result_path(const QString &results, const QString &item);
QString report_path(const QString &results, const QString &item);
bool write_result(const QString &results, const ItemResult &r, std::string &error);
// False when the item has no result there yet (or an unreadable one).
bool read_result(const QString &results, const QString &item, ItemResult &r);
