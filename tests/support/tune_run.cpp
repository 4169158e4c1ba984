/*
 * Runs the replay tool in child processes and checks a tune's windows by replaying with values in
 * and around them. start_tool launches a process and finish_tool waits for it, collects its output
 * and parses each line as JSON; run_tool does this once, run_tools in batches. For a window check,
 * windows_of feeds window_checks, the caller runs one job for each check, and expect_checks_hold
 * pairs runs and checks by index, so both lists must keep the same order.
 */
#include "support/tune_run.h"

#include "core/master_file.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <algorithm>

QString replay_tool();

namespace {

// Returns without waiting, so several can run side by side. The caller owns the process and hands
// it to finish_tool, which deletes it.
QProcess *start_tool(const QStringList &args, const QString &folder, const QString &program = QString())
{
    auto *p = new QProcess;
    if (!folder.isEmpty())
        p->setWorkingDirectory(folder);
    p->start(program.isEmpty() ? replay_tool() : program, args);
    return p;
}

ToolRun finish_tool(QProcess *p)
{
    ToolRun r;
    // Up to 10 seconds to start and 280 to finish, counted from this call and not from the launch.
    if (!p->waitForStarted(10000) || !p->waitForFinished(280000)) {
        ADD_FAILURE() << "camera-check-replay did not run";
        p->kill();
        p->waitForFinished();
        delete p;
        // The status is still -1 and there are no lines, so a caller that expects 0 fails as well.
        return r;
    }
    // A crash has no meaningful exit code; -1 keeps it from passing as success.
    r.status = p->exitStatus() == QProcess::NormalExit ? p->exitCode() : -1;
    r.out = p->readAllStandardOutput();
    r.err = p->readAllStandardError();
    delete p;
    for (const QByteArray &line : r.out.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError e{};
        // A line that does not parse is a test failure but still adds an empty object, which no
        // event name matches.
        r.lines.push_back(QJsonDocument::fromJson(line, &e).object());
        EXPECT_EQ(e.error, QJsonParseError::NoError) << line.toStdString();
    }
    return r;
}

} // namespace

LineTiming short_line_timing()
{
    LineTiming t;
    t.in_frames = 8;
    t.dwell_frames = 44;
    t.out_frames = 8;
    t.gap_frames = 16;
    return t;
}

ConfigValues short_line_config()
{
    // Presence and the NG hold together take 8 + 30 = 38 frames, which fits the 44 frames a part
    // rests in short_line_timing.
    ConfigValues c = default_config();
    c[InputWait] = 240;  // 8 frames to confirm a part
    c[OkHold] = 120;     // 12 matching frames for OK
    c[NgHold] = 300;     // 30 frames without a match for NG
    c[FilterVal1] = 60;  // just above the parts' brightness: the smoothing then matters
    return c;
}

QString replay_tool()
{
    return QStringLiteral(REPLAY_TOOL);
}

std::string ToolRun::verdicts() const
{
    std::string v;
    for (const QJsonObject &o : lines)
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("verdict"))
            v += (v.empty() ? "" : " ") + o.value(QStringLiteral("verdict")).toString().toStdString();
    return v;
}

std::vector<QJsonObject> ToolRun::events(const char *name) const
{
    std::vector<QJsonObject> found;
    for (const QJsonObject &o : lines)
        if (o.value(QStringLiteral("event")).toString() == QLatin1String(name))
            found.push_back(o);
    return found;
}

ToolRun run_tool(const QStringList &args, const QString &folder, const QString &program)
{
    return finish_tool(start_tool(args, folder, program));
}

std::vector<ToolRun> run_tools(const std::vector<Job> &jobs)
{
    std::vector<ToolRun> runs(jobs.size());
    constexpr size_t at_once = 6;
    // Each batch ends before the next begins: 14 jobs run as 6, 6 and 2. Results land at their
    // job's index, whichever process ends first.
    for (size_t i = 0; i < jobs.size(); i += at_once) {
        std::vector<QProcess *> started;
        for (size_t j = i; j < std::min(jobs.size(), i + at_once); ++j)
            started.push_back(start_tool(jobs[j].args, jobs[j].folder));
        for (size_t j = 0; j < started.size(); ++j)
            runs[i + j] = finish_tool(started[j]);
    }
    return runs;
}

std::vector<ToolRun> run_tools_single_threaded(const std::vector<Job> &jobs)
{
    // Children inherit the environment when they start, so this has to be set before run_tools
    // launches any.
    qputenv("OPENCV_FOR_THREADS_NUM", "1");
    std::vector<ToolRun> runs = run_tools(jobs);
    qunsetenv("OPENCV_FOR_THREADS_NUM");
    return runs;
}

std::map<std::string, QJsonObject> windows_of(const ToolRun &r)
{
    std::map<std::string, QJsonObject> w;
    // If a setting has several window events, the last one counts.
    for (const QJsonObject &o : r.events("window"))
        w[o.value(QStringLiteral("setting")).toString().toStdString()] = o;
    return w;
}

long long number(const QJsonObject &o, const char *key)
{
    // Going through QVariant also accepts a number written as a string; a missing key gives 0.
    return o.value(QLatin1String(key)).toVariant().toLongLong();
}

std::vector<WindowCheck> window_checks(const std::map<std::string, QJsonObject> &windows,
                                       const std::vector<std::string> &settings, long long start_pixels,
                                       bool &reaches_an_end, bool &short_of_both)
{
    std::vector<WindowCheck> checks;
    reaches_an_end = short_of_both = false;
    for (const std::string &name : settings) {
        if (windows.count(name) != 1) {
            ADD_FAILURE() << "no window for " << name;
            continue;
        }
        const QJsonObject &w = windows.at(name);
        const int index = config_value_index(QString::fromStdString(name));
        EXPECT_GE(index, 0) << name;
        const long long value = number(w, "value"), low = number(w, "low"), high = number(w, "high");
        EXPECT_LE(low, value) << name;
        EXPECT_LE(value, high) << name;
        // The range decides whether a value one step outside the window can be tried at all: 0 to
        // 500, unless the setting is one of those below.
        long long range_low = 0, range_high = 500;
        if (name == "input_wait" || name == "ok_hold" || name == "ng_hold") {
            range_low = 10;
            range_high = 5000;
        } else if (name == "start_threshold") {
            range_high = start_pixels;
        }
        // In a range of 0 to 500, a window of 40 to 60 gives 40, 60 and 50, which must keep the
        // verdicts, and 39 and 61, which must change them. A window of 0 to 60 gets no check below
        // it.
        std::vector<std::pair<long long, bool>> values = {{low, true}, {high, true}, {(low + high) / 2, true}};
        if (low > range_low)
            values.push_back({low - 1, false});
        if (high < range_high)
            values.push_back({high + 1, false});
        // Both flags gather over all the settings, so one call can set both through different
        // windows.
        reaches_an_end = reaches_an_end || low == range_low || high == range_high;
        short_of_both = short_of_both || (low > range_low && high < range_high);
        for (const auto &[v, keeps] : values)
            checks.push_back({name, index, v, keeps});
    }
    return checks;
}

void expect_checks_hold(const std::vector<WindowCheck> &checks, const std::vector<ToolRun> &runs,
                        const std::string &verdicts)
{
    // The loop indexes checks by run, so unequal lengths must stop here.
    ASSERT_EQ(runs.size(), checks.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        // A failed run must not reach the comparison: its verdicts may be empty, and these would
        // pass as changed in the EXPECT_NE below.
        ASSERT_EQ(runs[i].status, 0) << runs[i].err.toStdString();
        if (checks[i].keeps)
            EXPECT_EQ(runs[i].verdicts(), verdicts) << checks[i].setting << " = " << checks[i].value;
        else
            EXPECT_NE(runs[i].verdicts(), verdicts) << checks[i].setting << " = " << checks[i].value;
    }
}
