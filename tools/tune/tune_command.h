// --tune and --expect of camera-check-replay: what they read and what they print.
#pragma once

#include "core/part_tracker.h"
#include "tools/report/report_html.h"
#include "tools/tune/tune_sweep.h"
#include "tools/tune/tune_trace.h"

#include <QString>

#include <cstdio>
#include <string>
#include <vector>

// An --expect file: one OK or NG a line, a line per part; blank lines are skipped. False,
// with `error`, for any other line.
// `path` in the local 8-bit encoding, as given.
bool read_expected_verdicts(const std::string &path, std::vector<bool> &verdicts, std::string &error);

// After the replay, with --expect: a "wrong" line for each part judged otherwise than expected,
// parts lined up by arrival. A part never judged is named at the frame it arrived. Verdict times
// are their ticks' (m / 10 s), or a session's own `verdict_seconds`. A part is named by its
// place among `parts` from 1, or by `numbers` (the session's own numbers of the parts it kept).
// Returns the lines printed.
long long print_wrong_parts(const std::vector<TrackedPart> &parts, const std::vector<bool> &expected,
                            const std::vector<double> *verdict_seconds, std::FILE *out,
                            const std::vector<long long> *numbers = nullptr);

// After the replay: with `tune`, the windows (kept to `expected` when given, else to the
// verdicts counted), one JSON line each on `out`, and on `terminal` (nullptr for none) a
// progress line and the table; into `page` (when given) the windows for the report's page.
// Returns false, with `error`, when the tune cannot be made.
bool report_tune(const TuneTrace &trace, bool tune, const std::vector<bool> *expected, std::FILE *out,
                 std::FILE *terminal, std::string &error, std::vector<ReportWindow> *page = nullptr);

// The windows as a table for a terminal `columns` wide: a row per setting with its value,
// window and range, and a bar of the window against the range that takes the width the rest
// leaves (10 to 40 characters), then one line that explains the marks.
std::string tune_table(const std::vector<TuneWindow> &windows, int columns);
// The width of the terminal `terminal` is, else $COLUMNS, else 80.
int terminal_columns(std::FILE *terminal);

// The cores this process may run on.
int usable_cores();
