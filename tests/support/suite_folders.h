// What the suite's tests read of a results folder, and the processes a suite runs.
#pragma once

#include "support/replay_run.h"
#include "tools/suite/suite_run.h"

#include <QJsonObject>
#include <QString>

#include <map>
#include <vector>

#include <sys/types.h>

// Every result in `folder`, by item (a result that cannot be read is a test failure).
std::map<QString, ItemResult> results_in(const QString &folder);
// The same as any two runs that judged alike give them: no timings.
std::map<QString, QJsonObject> comparable_results(const QString &folder);
// The state of each result file, by file name: a rerun that leaves one as it was keeps its state.
std::map<QString, FileState> result_files(const QString &folder);
// The camera-check-replay processes that `suite` started and that run now (past their exec: a
// child still between fork and exec is not one yet).
std::vector<pid_t> replays_of(pid_t suite);
