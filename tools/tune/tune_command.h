// --tune and --expect of camera-check-replay: what they read and what they print.
#pragma once

#include "tools/report/report_html.h"
#include "tools/tune/tune_trace.h"

#include <QString>

#include <cstdio>
#include <string>
#include <vector>

// An --expect file: one OK or NG a line, a line per part; blank lines are skipped. False,
// with `error`, for any other line.
bool read_expected_verdicts(const QString &path, std::vector<bool> &verdicts, std::string &error);

// After the replay: with `expected`, the parts that the values in force judge wrong; with
// `tune`, the windows, one JSON line each on `out`, and on `terminal` (nullptr for none) a
// progress line and the table; into `page` (when given) the windows for the report's page.
// Returns false, with `error`, when the tune cannot be made.
bool report_tune(const TuneTrace &trace, bool tune, const std::vector<bool> *expected, std::FILE *out,
                 std::FILE *terminal, std::string &error, std::vector<ReportWindow> *page = nullptr);

// The cores this process may run on.
int usable_cores();
