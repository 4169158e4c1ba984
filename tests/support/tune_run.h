// Runs the built camera-check-replay for the tune's tests, a few processes at a time, and
// checks a tune's windows against the station itself.
#pragma once

#include "core/master_file.h"
#include "sim/sim_camera.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <map>
#include <string>
#include <vector>

// A line of short passages (76 frames a part) and the values whose holds fit them.
LineTiming short_line_timing();
ConfigValues short_line_config();

struct ToolRun {
    int status = -1;
    QByteArray out, err;
    std::vector<QJsonObject> lines;

    // The counted verdicts' kinds in order, "OK NG ...".
    std::string verdicts() const;
    std::vector<QJsonObject> events(const char *name) const;
};

struct Job {
    QStringList args;
    QString folder;  // the working folder, empty for this one
};

// The built camera-check-replay.
QString replay_tool();
// Runs the tool (or `program`, given the tool's path as an argument where it needs it).
ToolRun run_tool(const QStringList &args, const QString &folder = QString(), const QString &program = QString());
// Runs the jobs a few at a time.
std::vector<ToolRun> run_tools(const std::vector<Job> &jobs);
// The same with one OpenCV thread each, for replays that only check verdicts: many at once
// then share the cores instead of contending for them.
std::vector<ToolRun> run_tools_single_threaded(const std::vector<Job> &jobs);

std::map<std::string, QJsonObject> windows_of(const ToolRun &r);
long long number(const QJsonObject &o, const char *key);

// A value of a setting to judge with, and whether it must keep the tuned verdicts.
struct WindowCheck {
    std::string setting;
    int index;  // its ConfigIndex
    long long value;
    bool keeps;
};

// For each of `settings`: the window's ends and a value inside must keep the verdicts, one step
// beyond either end (inside the setting's range) must change them. `start_pixels` is the start
// region's pixel count, start_threshold's range. Sets whether some window reaches an end of its
// range and whether some stops short of both.
std::vector<WindowCheck> window_checks(const std::map<std::string, QJsonObject> &windows,
                                       const std::vector<std::string> &settings, long long start_pixels,
                                       bool &reaches_an_end, bool &short_of_both);

// Each run (made with its check's value) against the tuned verdicts.
void expect_checks_hold(const std::vector<WindowCheck> &checks, const std::vector<ToolRun> &runs,
                        const std::string &verdicts);
