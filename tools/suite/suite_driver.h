// Runs a library's items into a results folder, several replays at a time, and combines the
// results folders that separate runs (other processes, other machines) left.
#pragma once

#include "tools/suite/suite_run.h"

#include <cstdio>
#include <string>
#include <vector>

// Whether `item` has a result in `results` that a run of `plan` keeps: one made for the same
// plan, unless its replay was ended by a signal (a worker killed, the suite interrupted, a
// timeout), which says nothing of the item: that one runs again.
bool finished_item(const QString &results, const SuiteItem &item, const RunPlan &plan);

// Runs every item of `items` (names of `library`'s items; all when empty) that has no result
// for `plan` in `results` yet, `jobs` replays at a time. Finished items keep their files as they
// are. With `terminal`, a progress line with the time left goes there. False, with `error`, when
// the results folder cannot be made or a result cannot be written; a failing item is a result.
bool run_items(const SuiteLibrary &library, const QStringList &items, const RunPlan &plan, const QString &results,
               int jobs, std::FILE *terminal, std::string &error);

// The results of every item of the library in `results`, in the library's order; an item
// without one is left out and named in `missing`.
std::vector<ItemResult> library_results(const SuiteLibrary &library, const QString &results, QStringList &missing);

// Copies the result files and reports of `from` (folders of earlier runs) into `into`. An item
// whose results differ between two folders (other than in their timings) is refused. False,
// with `error`, when a folder cannot be read or written or results disagree.
bool merge_results(const SuiteLibrary &library, const QStringList &from, const QString &into, std::string &error);

// A result without what changes from one run to the next (timings): equal for equal judging.
QJsonObject comparable(const ItemResult &r);

// Installs the handlers that end the running replays when the suite is interrupted or
// terminated, so that no replay outlives it.
void end_replays_with_suite();
