// camera-check-suite on small libraries of short clips of the simulated line: each item's
// results against the built replay run on that item alone, a rerun and an interrupted run
// resumed, a damaged item, the JUnit file read by a JUnit consumer, GNU parallel on two
// workers merged, the joint windows and the suggested values.
#include "support/replay_run.h"
#include "support/station_fixture.h"
#include "support/suite_folders.h"
#include "support/tune_run.h"

#include "core/master_file.h"
#include "tools/suite/suite_driver.h"
#include "tools/suite/suite_results.h"
#include "tools/session/session_recorder.h"
#include "tools/session/session_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>

namespace {

const QString suite_tool = QStringLiteral(SUITE_TOOL);

void write_master(const QString &folder, const ConfigValues &c)
{
    write_file(folder + QStringLiteral("/Master.txt"), format_master_text(c).toUtf8());
}

struct ItemPlan {
    QString name;
    std::vector<bool> parts;  // the line's sequence
    QByteArray expected;
    unsigned seed = 7031;
    bool images = false;  // a folder of numbered PNGs instead of a video file
};

// A library at `folder`: the line's Master.txt and find.png at its top, options.txt with
// --show-teach off, and an item per plan.
void make_library(const QString &folder, const std::vector<ItemPlan> &items)
{
    QDir().mkpath(folder);
    write_master(folder, short_line_config());
    const SimulatedLine taught({true}, short_line_timing(), 7031);
    ASSERT_TRUE(line_mask_picture(taught, short_line_timing().in_frames + 20)
                    .copy(default_master_region())
                    .save(folder + QStringLiteral("/find.png")));
    write_file(folder + QStringLiteral("/options.txt"), "# as once teaching is done\n--show-teach off\n");
    for (const ItemPlan &plan : items) {
        const QString item = folder + QLatin1Char('/') + plan.name;
        QDir().mkpath(item);
        write_file(item + QStringLiteral("/expected.txt"), plan.expected);
        const SimulatedLine line(plan.parts, short_line_timing(), plan.seed);
        const long long frames = static_cast<long long>(plan.parts.size()) * short_line_timing().frames_per_part();
        if (plan.images) {
            QDir().mkpath(item + QStringLiteral("/frames"));
            cv::Mat frame;
            for (long long k = 0; k < frames; ++k) {
                line.render(k, frame);
                ASSERT_TRUE(cv::imwrite(QFile::encodeName(item + QStringLiteral("/frames/frame_%1.png")
                                                                     .arg(k, 4, 10, QLatin1Char('0')))
                                            .toStdString(),
                                        frame));
            }
        } else {
            record_video(item + QStringLiteral("/clip.avi"), line, frames, 30.0, 90);
        }
    }
}

// The library of the run tests: footage and images, an item judged wrong, one damaged, one
// with its own Master.txt.
void make_run_library(const QString &folder)
{
    make_library(folder, {{QStringLiteral("a_ok_ng"), {true, false}, "OK\nNG\n"},
                          {QStringLiteral("b_ng_ok"), {false, true}, "NG\nOK\n", 11},
                          {QStringLiteral("c_images"), {true}, "OK\n", 23, true},
                          {QStringLiteral("d_wrong"), {true, false}, "OK\nOK\n", 31},
                          {QStringLiteral("f_own_master"), {false, true}, "NG\nOK\n", 41}});
    // An item that is no footage at all.
    QDir().mkpath(folder + QStringLiteral("/e_damaged"));
    write_file(folder + QStringLiteral("/e_damaged/clip.avi"), QByteArray(20000, '\x5a'));
    write_file(folder + QStringLiteral("/e_damaged/expected.txt"), "OK\n");
    // Its own values: an NG hold that still fits the parts.
    ConfigValues own = short_line_config();
    own[NgHold] = 200;
    write_master(folder + QStringLiteral("/f_own_master"), own);
}

const QStringList run_items = {QStringLiteral("a_ok_ng"), QStringLiteral("b_ng_ok"), QStringLiteral("c_images"),
                               QStringLiteral("d_wrong"), QStringLiteral("e_damaged"), QStringLiteral("f_own_master")};

ToolRun run_suite(const QStringList &args)
{
    return run_tool(args, QString(), suite_tool);
}

// The verdict lines of the replay run on one item by hand: its own folder with the Master.txt
// and find.png it is judged with.
QJsonArray alone(const QString &library, const QString &item, const QString &footage)
{
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("alone_") + item);
    QDir().mkpath(folder);
    const QString own = library + QLatin1Char('/') + item + QStringLiteral("/Master.txt");
    QFile::copy(QFileInfo(own).isFile() ? own : library + QStringLiteral("/Master.txt"), folder + QStringLiteral("/Master.txt"));
    QFile::copy(library + QStringLiteral("/find.png"), folder + QStringLiteral("/find.png"));
    const ToolRun r = run_tool({QStringLiteral("--show-teach"), QStringLiteral("off"), QStringLiteral("--expect"),
                                library + QLatin1Char('/') + item + QStringLiteral("/expected.txt"),
                                library + QLatin1Char('/') + item + QLatin1Char('/') + footage},
                               folder);
    QJsonArray verdicts;
    for (QJsonObject o : r.events("verdict")) {
        o.remove(QStringLiteral("event"));
        verdicts.append(o);
    }
    return verdicts;
}

class SuiteTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        library = QDir::current().absoluteFilePath(QStringLiteral("library"));
    }
    QString library;
};

// Every item judged by its own replay, as the replay alone judges it; a damaged item fails
// alone with its reason; one case per item in the JUnit file, a failure per wrong part; a rerun
// runs nothing and leaves every result file as it was.
TEST_F(SuiteTest, JudgesEachItemAsItsReplayAloneAndARerunSkipsThem)
{
    make_run_library(library);
    if (HasFatalFailure())
        return;
    const ToolRun r = run_suite({QStringLiteral("-j"), QStringLiteral("3"), QStringLiteral("--results"),
                                 QStringLiteral("res"), QStringLiteral("--junit"), QStringLiteral("junit.xml"), library});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();  // one item wrong, one damaged

    const std::map<QString, ItemResult> results = results_in(QStringLiteral("res"));
    ASSERT_EQ(results.size(), 6u);
    const std::map<QString, QString> outcomes = {
        {QStringLiteral("a_ok_ng"), QStringLiteral("right")},   {QStringLiteral("b_ng_ok"), QStringLiteral("right")},
        {QStringLiteral("c_images"), QStringLiteral("right")},  {QStringLiteral("d_wrong"), QStringLiteral("wrong")},
        {QStringLiteral("e_damaged"), QStringLiteral("failed")}, {QStringLiteral("f_own_master"), QStringLiteral("right")}};
    for (const auto &[name, outcome] : outcomes)
        EXPECT_EQ(results.at(name).outcome, outcome) << name.toStdString() << ": " << results.at(name).reason.toStdString();
    const std::map<QString, QString> footage = {{QStringLiteral("a_ok_ng"), QStringLiteral("clip.avi")},
                                                {QStringLiteral("b_ng_ok"), QStringLiteral("clip.avi")},
                                                {QStringLiteral("c_images"), QStringLiteral("frames")},
                                                {QStringLiteral("d_wrong"), QStringLiteral("clip.avi")},
                                                {QStringLiteral("f_own_master"), QStringLiteral("clip.avi")}};
    for (const auto &[name, file] : footage)
        EXPECT_EQ(results.at(name).verdicts, alone(library, name, file)) << name.toStdString();
    const ItemResult &wrong = results.at(QStringLiteral("d_wrong"));
    ASSERT_EQ(wrong.wrong.size(), 1);
    EXPECT_EQ(wrong.wrong[0].toObject().value(QStringLiteral("part")).toInt(), 2);
    const ItemResult &damaged = results.at(QStringLiteral("e_damaged"));
    EXPECT_EQ(damaged.exit_status, 3);
    EXPECT_TRUE(damaged.reason.contains(QStringLiteral("clip.avi"))) << damaged.reason.toStdString();
    EXPECT_TRUE(results.at(QStringLiteral("a_ok_ng")).library_values);
    EXPECT_FALSE(results.at(QStringLiteral("f_own_master")).library_values);

    // The printed lines: an item line each, then the summary.
    const std::vector<QJsonObject> items = r.events("item");
    ASSERT_EQ(items.size(), 6u);
    for (size_t i = 0; i < items.size(); ++i)
        EXPECT_EQ(items[i].value(QStringLiteral("item")).toString(), run_items[static_cast<int>(i)]);
    ASSERT_EQ(r.events("summary").size(), 1u);
    const QJsonObject summary = r.events("summary").front();
    EXPECT_EQ(number(summary, "right"), 4);
    EXPECT_EQ(number(summary, "wrong"), 1);
    EXPECT_EQ(number(summary, "failed"), 1);
    EXPECT_EQ(number(summary, "run"), 6);

    // Each item's report, linked from the index.
    const QByteArray index = read_file(QStringLiteral("res/index.html"));
    for (const auto &[name, file] : footage) {
        EXPECT_TRUE(QFileInfo(QStringLiteral("res/") + name + QStringLiteral(".report/index.html")).isFile())
            << name.toStdString();
        EXPECT_TRUE(index.contains((name + QStringLiteral(".report/index.html")).toUtf8())) << name.toStdString();
    }

    // A JUnit consumer reads one case per item: a failure for the wrong part, an error for
    // the damaged item.
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")});
    QProcess junit;
    junit.start(python, {QStringLiteral("-c"), QStringLiteral(
        "import sys, junitparser\n"
        "xml = junitparser.JUnitXml.fromfile('junit.xml')\n"
        "for suite in xml:\n"
        "    print(suite.name, suite.tests, suite.failures, suite.errors)\n"
        "    for case in suite:\n"
        "        kinds = sorted(type(r).__name__ for r in case.result)\n"
        "        print(case.name, ','.join(kinds) or 'passed')\n")});
    ASSERT_TRUE(junit.waitForFinished(60000));
    if (junit.exitCode() != 0 && junit.readAllStandardError().contains("No module named 'junitparser'"))
        ADD_FAILURE() << "python3-junitparser is missing (scripts/install-deps.sh --tests)";
    EXPECT_EQ(junit.readAllStandardOutput(),
              "library 6 1 1\n"
              "a_ok_ng passed\nb_ng_ok passed\nc_images passed\nd_wrong Failure\ne_damaged Error\n"
              "f_own_master passed\n");
    // And valid against the schema of what the suite writes (libxml2's xmllint).
    QProcess lint;
    lint.setProcessChannelMode(QProcess::MergedChannels);
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"),
                                           QStringLiteral(STATION_SOURCE_DIR "/tests/support/suite-junit.xsd"),
                                           QStringLiteral("junit.xml")});
    ASSERT_TRUE(lint.waitForFinished(60000)) << "xmllint is missing (scripts/install-deps.sh --tests)";
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAll().toStdString();

    // A rerun: nothing to run, every result file as it was.
    const std::map<QString, FileState> before = result_files(QStringLiteral("res"));
    const ToolRun again = run_suite({QStringLiteral("--results"), QStringLiteral("res"), library});
    EXPECT_EQ(again.status, 1);
    ASSERT_EQ(again.events("summary").size(), 1u);
    EXPECT_EQ(number(again.events("summary").front(), "run"), 0);
    EXPECT_EQ(result_files(QStringLiteral("res")), before);
}

// An uninterrupted run, the same run killed midway and run again, and two GNU parallel workers
// merged, all come to the same results; the rerun runs only what the killed run had not
// finished and leaves the finished items' files as they were.
TEST_F(SuiteTest, KilledRunsResumeAndParallelWorkersMergeToTheResultsOfOneRun)
{
    make_library(library, {{QStringLiteral("p1"), {true, false}, "OK\nNG\n"},
                           {QStringLiteral("p2"), {false, true}, "NG\nOK\n", 11},
                           {QStringLiteral("p3"), {true, true}, "OK\nOK\n", 13},
                           {QStringLiteral("p4"), {false}, "NG\n", 17},
                           {QStringLiteral("p5"), {true, false}, "OK\nOK\n", 19}});
    if (HasFatalFailure())
        return;
    const ToolRun whole = run_suite({QStringLiteral("-j"), QStringLiteral("3"), QStringLiteral("--results"),
                                     QStringLiteral("whole"), library});
    EXPECT_EQ(whole.status, 1) << whole.err.toStdString();  // p5 is judged otherwise
    const std::map<QString, QJsonObject> expected = comparable_results(QStringLiteral("whole"));
    ASSERT_EQ(expected.size(), 5u);

    // One replay at a time, interrupted once two items are done: the suite killed with -9, the
    // suite interrupted as Ctrl-C does, and one of its replays killed with -9 (the suite goes on
    // and ends; that item failed, by a signal, says nothing of it and runs again).
    enum class Stop { KillSuite, InterruptSuite, KillWorker };
    for (const Stop stop : {Stop::KillSuite, Stop::InterruptSuite, Stop::KillWorker}) {
        const QString folder = QStringLiteral("resumed%1").arg(static_cast<int>(stop));
        SCOPED_TRACE(folder.toStdString());
        QProcess interrupted;
        interrupted.start(suite_tool, {QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("--results"), folder,
                                       library});
        ASSERT_TRUE(interrupted.waitForStarted(10000));
        const pid_t suite = static_cast<pid_t>(interrupted.processId());
        while (result_files(folder).size() < 2 && interrupted.state() == QProcess::Running)
            QThread::msleep(20);
        std::vector<pid_t> replays = replays_of(suite);
        if (stop == Stop::KillWorker) {
            while (replays.empty() && interrupted.state() == QProcess::Running) {
                QThread::msleep(5);
                replays = replays_of(suite);
            }
            ASSERT_EQ(replays.size(), 1u) << "the run ended before its third replay was killed";
            ::kill(replays.front(), SIGKILL);
        } else {
            ::kill(suite, stop == Stop::KillSuite ? SIGKILL : SIGINT);
        }
        ASSERT_TRUE(interrupted.waitForFinished(60000));
        if (stop == Stop::InterruptSuite) {
            EXPECT_EQ(interrupted.exitStatus(), QProcess::CrashExit);  // ended by the signal, as it came
            for (const pid_t replay : replays) {  // its replays end with it
                for (int i = 0; i < 500 && ::kill(replay, 0) == 0; ++i)
                    QThread::msleep(10);
                EXPECT_NE(::kill(replay, 0), 0) << "replay " << replay << " outlived the suite";
            }
        }
        std::map<QString, FileState> done = result_files(folder);
        // A result of a replay ended by a signal is not one of those the rerun keeps.
        std::map<QString, FileState> kept;
        for (const auto &[name, state] : done) {
            ItemResult r;
            ASSERT_TRUE(read_result(folder, QFileInfo(name).completeBaseName(), r));
            if (r.signalled)
                EXPECT_TRUE(r.reason.contains(QStringLiteral("signal"))) << r.reason.toStdString();
            else
                kept[name] = state;
        }
        ASSERT_GE(kept.size(), 2u);
        if (stop == Stop::KillWorker)
            EXPECT_EQ(kept.size(), 4u);  // every item but the killed replay's
        else
            ASSERT_LT(kept.size(), 5u) << "the run ended before it was stopped";
        // Run again (the first on a terminal: the progress line counts the items left to run,
        // with the time left): only what was not finished runs.
        const size_t left = 5 - kept.size();
        QByteArray out;
        if (stop == Stop::KillSuite) {
            const TerminalRun rerun = run_on_terminal({QStringLiteral("--results"), folder, library}, 80, suite_tool);
            EXPECT_EQ(rerun.status, 1);
            out = rerun.out;
            const QByteArray all_done = QStringLiteral("suite: %1/%1 items").arg(left).toUtf8();
            EXPECT_TRUE(rerun.shown.contains(all_done)) << rerun.shown.toStdString();
            EXPECT_TRUE(rerun.shown.contains(" left")) << rerun.shown.toStdString();
        } else {
            const ToolRun rerun = run_suite({QStringLiteral("--results"), folder, library});
            EXPECT_EQ(rerun.status, 1);
            out = rerun.out;
        }
        const QByteArray summary = out.mid(out.lastIndexOf("{\"event\":\"summary\""));
        EXPECT_TRUE(summary.contains(QStringLiteral("\"run\":%1,").arg(left).toUtf8())) << summary.toStdString();
        const std::map<QString, FileState> after = result_files(folder);
        for (const auto &[name, state] : kept)
            EXPECT_EQ(after.at(name), state) << name.toStdString();
        EXPECT_EQ(comparable_results(folder), expected);
    }

    // GNU parallel: an item a job, each of the two job slots a worker with its own folder.
    const QString parallel = QStandardPaths::findExecutable(QStringLiteral("parallel"));
    if (parallel.isEmpty()) {
        ADD_FAILURE() << "GNU parallel is missing (scripts/install-deps.sh --tests)";
        return;
    }
    QProcess workers;
    workers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    workers.start(parallel, {QStringLiteral("-j"), QStringLiteral("2"), suite_tool, library, QStringLiteral("--item"),
                             QStringLiteral("{}"), QStringLiteral("--results"), QStringLiteral("worker{%}"),
                             QStringLiteral(":::"), QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p3"),
                             QStringLiteral("p4"), QStringLiteral("p5")});
    ASSERT_TRUE(workers.waitForFinished(120000));
    EXPECT_EQ(workers.exitCode(), 1);  // parallel counts the jobs that failed: p5
    EXPECT_FALSE(result_files(QStringLiteral("worker1")).empty());
    EXPECT_FALSE(result_files(QStringLiteral("worker2")).empty());
    const ToolRun merged = run_suite({library, QStringLiteral("--merge"), QStringLiteral("worker1"),
                                      QStringLiteral("worker2"), QStringLiteral("--results"), QStringLiteral("merged")});
    EXPECT_EQ(merged.status, 1) << merged.err.toStdString();
    EXPECT_EQ(comparable_results(QStringLiteral("merged")), expected);
    // The printed lines too, but for the timings.
    const auto lines = [](const ToolRun &r) {
        std::vector<QJsonObject> items = r.events("item");
        for (QJsonObject &o : items)
            o.remove(QStringLiteral("seconds"));
        return items;
    };
    EXPECT_EQ(lines(merged), lines(whole));
}

// Whether some process runs with `word` in its command line.
bool process_running_with(const QByteArray &word)
{
    for (const QFileInfo &f : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile cmdline(f.filePath() + QStringLiteral("/cmdline"));
        if (f.fileName().toLongLong() > 0 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(word))
            return true;
    }
    return false;
}

// Each kind of damage fails its item alone, with its reason, while the others are judged as
// their replays alone judge them: a video cut short, an item without expected.txt, a session
// whose session.json is garbage, and footage that never delivers a frame (a FIFO nobody writes:
// the replay hangs in its open), ended by --timeout and run again by the next run.
TEST_F(SuiteTest, DamagedAndHangingItemsFailAloneWithTheirReasons)
{
    make_library(library, {{QStringLiteral("cut"), {true, false, true}, "OK\nNG\nOK\n"},
                           {QStringLiteral("ok1"), {true, false}, "OK\nNG\n", 11},
                           {QStringLiteral("ok2"), {false}, "NG\n", 13},
                           {QStringLiteral("unlabelled"), {true}, "OK\n", 17}});
    if (HasFatalFailure())
        return;
    // The first part and a half of three.
    const QString cut = library + QStringLiteral("/cut/clip.avi");
    QByteArray video = read_file(cut);
    write_file(cut, video.left(video.size() / 2));
    QFile::remove(library + QStringLiteral("/unlabelled/expected.txt"));
    QDir().mkpath(library + QStringLiteral("/garbage/session"));
    write_file(library + QStringLiteral("/garbage/session/session.json"), "{\"format\": camera-check-sess");
    write_file(library + QStringLiteral("/garbage/session/events.jsonl"), "");
    write_file(library + QStringLiteral("/garbage/expected.txt"), "OK\n");
    QDir().mkpath(library + QStringLiteral("/hang"));
    const QByteArray fifo = QFile::encodeName(library + QStringLiteral("/hang/clip.avi"));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    write_file(library + QStringLiteral("/hang/expected.txt"), "OK\n");

    const int timeout_s = 20;  // room for the others' replays under sanitizers on two busy cores
    const QStringList args = {QStringLiteral("-j"), QStringLiteral("4"), QStringLiteral("--timeout"),
                              QString::number(timeout_s), QStringLiteral("--results"), QStringLiteral("res"), library};
    const ToolRun r = run_suite(args);
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_FALSE(process_running_with(fifo)) << "the hanging replay outlived its timeout";
    const std::map<QString, ItemResult> results = results_in(QStringLiteral("res"));
    ASSERT_EQ(results.size(), 6u);
    for (const QString &name : {QStringLiteral("ok1"), QStringLiteral("ok2")}) {
        EXPECT_EQ(results.at(name).outcome, QStringLiteral("right")) << name.toStdString();
        EXPECT_EQ(results.at(name).verdicts, alone(library, name, QStringLiteral("clip.avi"))) << name.toStdString();
    }
    // Cut short: the parts past the cut are never reached, and the item says which.
    const ItemResult &short_video = results.at(QStringLiteral("cut"));
    EXPECT_EQ(short_video.verdicts, alone(library, QStringLiteral("cut"), QStringLiteral("clip.avi")));
    EXPECT_EQ(short_video.outcome, QStringLiteral("wrong")) << short_video.reason.toStdString();
    ASSERT_FALSE(short_video.wrong.isEmpty());
    EXPECT_TRUE(short_video.wrong.last().toObject().value(QStringLiteral("verdict")).isNull());
    const std::map<QString, QString> reasons = {{QStringLiteral("unlabelled"), QStringLiteral("no expected.txt")},
                                                {QStringLiteral("garbage"), QStringLiteral("session.json")},
                                                {QStringLiteral("hang"), QStringLiteral("timed out after %1 s").arg(timeout_s)}};
    for (const auto &[name, reason] : reasons) {
        const ItemResult &failed = results.at(name);
        EXPECT_EQ(failed.outcome, QStringLiteral("failed")) << name.toStdString();
        EXPECT_TRUE(failed.reason.contains(reason)) << name.toStdString() << ": " << failed.reason.toStdString();
    }
    EXPECT_EQ(results.at(QStringLiteral("garbage")).exit_status, 3);
    EXPECT_TRUE(results.at(QStringLiteral("hang")).signalled);
    EXPECT_FALSE(results.at(QStringLiteral("garbage")).signalled);

    // Run again: only the item that timed out runs, the damaged ones stay as they were.
    const std::map<QString, FileState> before = result_files(QStringLiteral("res"));
    QStringList quick = args;
    quick[3] = QStringLiteral("1");  // the others are done: only the hanging one waits for it
    const ToolRun again = run_suite(quick);
    EXPECT_EQ(again.status, 1);
    ASSERT_EQ(again.events("summary").size(), 1u);
    EXPECT_EQ(number(again.events("summary").front(), "run"), 1);
    std::map<QString, FileState> after = result_files(QStringLiteral("res"));
    EXPECT_FALSE(after.at(QStringLiteral("hang.json")) == before.at(QStringLiteral("hang.json")));
    after.erase(QStringLiteral("hang.json"));
    std::map<QString, FileState> rest = before;
    rest.erase(QStringLiteral("hang.json"));
    EXPECT_EQ(after, rest);
}

// The README's runs spread over processes, as printed: GNU parallel on two workers of this
// machine, GNU parallel across two hosts by --sshlogin (an ssh that runs each host's commands
// here, in a folder of its own, with a hostname of its own), and the Slurm array script, its
// body run as each task of the array; each merged comes to the results of one local run.
TEST_F(SuiteTest, TheReadmesParallelAndSlurmExamplesRunAsPrinted)
{
    make_library(library, {{QStringLiteral("r1"), {true, false}, "OK\nNG\n"},
                           {QStringLiteral("r2"), {false}, "NG\n", 11},
                           {QStringLiteral("r3"), {true}, "OK\n", 13},
                           {QStringLiteral("r4"), {false, true}, "NG\nOK\n", 17}});
    if (HasFatalFailure())
        return;
    const ToolRun local = run_suite({QStringLiteral("--results"), QStringLiteral("local"), library});
    ASSERT_EQ(local.status, 0) << local.err.toStdString();
    const std::map<QString, QJsonObject> expected = comparable_results(QStringLiteral("local"));
    ASSERT_EQ(expected.size(), 4u);

    const QByteArray readme = read_file(QStringLiteral(STATION_SOURCE_DIR "/README.md"));
    const int section = readme.indexOf("### Many machines");
    ASSERT_GE(section, 0);
    const QByteArray text = readme.mid(section, readme.indexOf("\n## ", section) - section);
    std::vector<QByteArray> blocks;
    for (int at = text.indexOf("```sh\n"); at >= 0; at = text.indexOf("```sh\n", at)) {
        const int end = text.indexOf("```", at + 6);
        blocks.push_back(text.mid(at + 6, end - at - 6));
        at = end + 3;
    }
    ASSERT_EQ(blocks.size(), 3u) << "local parallel, parallel over ssh, Slurm";
    const int merge_at = text.indexOf("`camera-check-suite /shared/library --merge /shared/results/task-");
    ASSERT_GE(merge_at, 0);
    const QByteArray slurm_merge = text.mid(merge_at + 1, text.indexOf('`', merge_at + 1) - merge_at - 1);

    // Each example on a /shared of its own, the library in it; the built suite on the PATH.
    const QString here = QDir::currentPath();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"), QFileInfo(suite_tool).absolutePath() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("PARALLEL_SSH"), QStringLiteral(STATION_SOURCE_DIR "/tests/support/fake-ssh.sh"));
    env.insert(QStringLiteral("FAKE_HOSTS"), here + QStringLiteral("/hosts"));
    const auto shared = [&](const QString &name) {
        const QString root = here + QLatin1Char('/') + name;
        QDir().mkpath(root);
        QFile::link(library, root + QStringLiteral("/library"));
        return root;
    };
    const auto run_script = [&](const QByteArray &script, const QString &root, const QStringList &args = {},
                                const QString &task = QString()) {
        QByteArray body = script;
        body.replace("/shared", QFile::encodeName(root));
        write_file(QStringLiteral("script.sh"), body);
        QProcess bash;
        QProcessEnvironment e = env;
        if (!task.isEmpty())
            e.insert(QStringLiteral("SLURM_ARRAY_TASK_ID"), task);
        bash.setProcessEnvironment(e);
        bash.setStandardInputFile(QProcess::nullDevice());
        bash.start(QStringLiteral("/bin/bash"), args + QStringList{QStringLiteral("script.sh")});
        EXPECT_TRUE(bash.waitForFinished(120000));
        EXPECT_EQ(bash.exitCode(), 0) << body.toStdString() << bash.readAllStandardError().toStdString();
        return bash.exitCode();
    };

    // On this machine, in the working folder that holds library/.
    run_script(blocks[0], here);
    EXPECT_EQ(comparable_results(QStringLiteral("results")), expected);
    EXPECT_EQ(results_in(QStringLiteral("worker1")).size() + results_in(QStringLiteral("worker2")).size(), 4u);
    EXPECT_FALSE(results_in(QStringLiteral("worker1")).empty());
    EXPECT_FALSE(results_in(QStringLiteral("worker2")).empty());
    EXPECT_TRUE(QFileInfo(QStringLiteral("suite.xml")).isFile());

    // Two hosts, a results folder each.
    const QString ssh_root = shared(QStringLiteral("ssh"));
    run_script(blocks[1], ssh_root);
    EXPECT_EQ(comparable_results(ssh_root + QStringLiteral("/all")), expected);
    const QStringList hosts = QDir(ssh_root + QStringLiteral("/results")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(hosts, (QStringList{QStringLiteral("line-pc-1"), QStringLiteral("line-pc-2")}));
    for (const QString &host : hosts)
        EXPECT_FALSE(results_in(ssh_root + QStringLiteral("/results/") + host).empty()) << host.toStdString();

    // The Slurm script: sound for bash, each task of the array one item; then the merge.
    const QString slurm_root = shared(QStringLiteral("slurm"));
    run_script(blocks[2], slurm_root, {QStringLiteral("-n")});
    for (int task = 0; task < 4; ++task)
        run_script(blocks[2], slurm_root, {}, QString::number(task));
    run_script(slurm_merge, slurm_root);
    EXPECT_EQ(comparable_results(slurm_root + QStringLiteral("/all")), expected);
    EXPECT_EQ(QDir(slurm_root + QStringLiteral("/results")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 4);
}

std::map<QString, QJsonObject> by_setting(const std::vector<QJsonObject> &lines)
{
    std::map<QString, QJsonObject> m;
    for (const QJsonObject &o : lines)
        m[o.value(QStringLiteral("setting")).toString()] = o;
    return m;
}

// --tune gives per setting the window that keeps every item right, its ends set by the items
// named; --suggest writes values that judge every item right, with a smallest margin at least
// that of the values in force.
TEST_F(SuiteTest, JointWindowsHoldForEveryItemAndSuggestedValuesJudgeThemAllRight)
{
    make_library(library, {{QStringLiteral("s1"), {true, false}, "OK\nNG\n"},
                           {QStringLiteral("s2"), {false, true}, "NG\nOK\n", 11},
                           {QStringLiteral("s3"), {true, true, false}, "OK\nOK\nNG\n", 13}});
    if (HasFatalFailure())
        return;
    const ToolRun r = run_suite({QStringLiteral("--suggest"), QStringLiteral("suggested.txt"), QStringLiteral("--results"),
                                 QStringLiteral("res"), library});
    ASSERT_EQ(r.status, 0) << r.err.toStdString() << r.out.toStdString();

    // The first windows: those of the values in force, before the suggestion.
    std::vector<QJsonObject> first;
    for (const QJsonObject &o : r.lines) {
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("summary"))
            break;
        if (o.value(QStringLiteral("event")).toString() == QLatin1String("window"))
            first.push_back(o);
    }
    const std::map<QString, QJsonObject> windows = by_setting(first);
    ASSERT_EQ(windows.size(), 12u);
    // The NG hold's window against the station: every item right at both ends, and the item
    // named at an end judged wrong one step beyond it.
    const QJsonObject ng = windows.at(QStringLiteral("ng_hold"));
    ASSERT_FALSE(ng.value(QStringLiteral("high_item")).isNull()) << "the NG hold always fails when too long";
    std::vector<Job> jobs;
    const auto judged_at = [&](const QString &item, long long value) {
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("at_%1_%2").arg(item).arg(value));
        QDir().mkpath(folder);
        QFile::copy(library + QStringLiteral("/Master.txt"), folder + QStringLiteral("/Master.txt"));
        QFile::copy(library + QStringLiteral("/find.png"), folder + QStringLiteral("/find.png"));
        jobs.push_back({{QStringLiteral("--show-teach"), QStringLiteral("off"), QStringLiteral("--set"),
                         QStringLiteral("ng_hold=%1").arg(value), QStringLiteral("--expect"),
                         library + QLatin1Char('/') + item + QStringLiteral("/expected.txt"),
                         library + QLatin1Char('/') + item + QStringLiteral("/clip.avi")},
                        folder});
    };
    for (const QString &item : {QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")}) {
        judged_at(item, number(ng, "low"));
        judged_at(item, number(ng, "high"));
    }
    judged_at(ng.value(QStringLiteral("high_item")).toString(), number(ng, "high") + 1);
    const std::vector<ToolRun> runs = run_tools_single_threaded(jobs);
    for (size_t i = 0; i + 1 < runs.size(); ++i)
        EXPECT_TRUE(runs[i].events("wrong").empty()) << jobs[i].args.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(runs.back().events("wrong").empty()) << jobs.back().args.join(QLatin1Char(' ')).toStdString();

    // The suggestion, then the library judged with it.
    const std::vector<QJsonObject> suggestion = r.events("suggestion");
    ASSERT_EQ(suggestion.size(), 1u);
    EXPECT_TRUE(suggestion[0].value(QStringLiteral("found")).toBool());
    EXPECT_GE(suggestion[0].value(QStringLiteral("margin")).toDouble(),
              suggestion[0].value(QStringLiteral("margin_in_force")).toDouble());
    ASSERT_EQ(r.events("suggested").size(), 12u);
    ASSERT_EQ(r.events("summary").size(), 2u);
    EXPECT_EQ(number(r.events("summary").back(), "right"), 3);
    // The smallest margins the suggestion names are the smallest of its settings' margins, and
    // the windows it claims are those the library shows when judged with the file, every value
    // inside its window.
    std::vector<QJsonObject> proof;
    bool after_first = false;
    for (const QJsonObject &o : r.lines) {
        const QString event = o.value(QStringLiteral("event")).toString();
        after_first = after_first || event == QLatin1String("suggestion");
        if (after_first && event == QLatin1String("window"))
            proof.push_back(o);
    }
    const std::map<QString, QJsonObject> proved = by_setting(proof);
    ASSERT_EQ(proved.size(), 12u);
    double smallest = 1, smallest_in_force = 1;
    for (const QJsonObject &line : r.events("suggested")) {
        const QString setting = line.value(QStringLiteral("setting")).toString();
        smallest = std::min(smallest, line.value(QStringLiteral("margin")).toDouble());
        smallest_in_force = std::min(smallest_in_force, line.value(QStringLiteral("margin_in_force")).toDouble());
        const QJsonObject &w = proved.at(setting);
        EXPECT_EQ(number(w, "value"), number(line, "value")) << setting.toStdString();
        EXPECT_EQ(w.value(QStringLiteral("low")), line.value(QStringLiteral("low"))) << setting.toStdString();
        EXPECT_EQ(w.value(QStringLiteral("high")), line.value(QStringLiteral("high"))) << setting.toStdString();
        EXPECT_FALSE(w.contains(QStringLiteral("judged_wrong"))) << setting.toStdString();
    }
    EXPECT_DOUBLE_EQ(smallest, suggestion[0].value(QStringLiteral("margin")).toDouble());
    EXPECT_DOUBLE_EQ(smallest_in_force, suggestion[0].value(QStringLiteral("margin_in_force")).toDouble());
    EXPECT_GT(smallest, 0);
    // The file itself, replayed by hand on every item.
    const ConfigValues suggested = parse_master_text(read_file(QStringLiteral("suggested.txt")), ConfigValues{});
    EXPECT_NE(suggested, short_line_config()) << "the values in force are not in the middle of their windows";
    for (const QString &item : {QStringLiteral("s1"), QStringLiteral("s2"), QStringLiteral("s3")}) {
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("proof_") + item);
        QDir().mkpath(folder);
        QFile::copy(QStringLiteral("suggested.txt"), folder + QStringLiteral("/Master.txt"));
        QFile::copy(library + QStringLiteral("/find.png"), folder + QStringLiteral("/find.png"));
        const ToolRun proof = run_tool({QStringLiteral("--show-teach"), QStringLiteral("off"), QStringLiteral("--expect"),
                                        library + QLatin1Char('/') + item + QStringLiteral("/expected.txt"),
                                        library + QLatin1Char('/') + item + QStringLiteral("/clip.avi")},
                                       folder);
        EXPECT_EQ(proof.status, 0) << proof.err.toStdString();
        EXPECT_TRUE(proof.events("wrong").empty()) << item.toStdString();
        EXPECT_FALSE(proof.events("verdict").empty()) << item.toStdString();
    }
}

// Two items of the same footage, one expecting its NG part judged, the other expecting it never
// to be (one verdict only): no values can judge both right, and the NG hold alone puts either
// right. The suggestion says so and names both, on the setting where their windows part.
TEST_F(SuiteTest, ItemsThatNoValueSatisfiesTogetherAreNamedAsConflicting)
{
    make_library(library, {{QStringLiteral("judged"), {true, false}, "OK\nNG\n"},
                           {QStringLiteral("unjudged"), {true, false}, "OK\n"}});
    if (HasFatalFailure())
        return;
    const ToolRun r = run_suite({QStringLiteral("--suggest"), QStringLiteral("suggested.txt"), QStringLiteral("--results"),
                                 QStringLiteral("res"), library});
    EXPECT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("suggested.txt")));
    const std::map<QString, QJsonObject> conflicts = by_setting(r.events("conflict"));
    ASSERT_EQ(conflicts.count(QStringLiteral("ng_hold")), 1u) << r.out.toStdString();
    for (const auto &[setting, c] : conflicts) {
        QStringList items;
        for (const QJsonValue &v : c.value(QStringLiteral("items")).toArray())
            items << v.toString();
        items.sort();
        EXPECT_EQ(items, (QStringList{QStringLiteral("judged"), QStringLiteral("unjudged")})) << setting.toStdString();
    }
    const std::vector<QJsonObject> suggestion = r.events("suggestion");
    ASSERT_EQ(suggestion.size(), 1u);
    EXPECT_FALSE(suggestion[0].value(QStringLiteral("found")).toBool());
}

// The station with a recorder, as camera-check-record runs it, on a short line: the recorded
// session folder is an item like footage, judged with the values and master image it recorded.
class SuiteSessionTest : public StationTest
{
protected:
    void SetUp() override
    {
        ConfigValues values = default_config();
        values[InputWait] = 120;  // 4 frames
        values[OkHold] = 50;      // 5 frames
        values[NgHold] = 200;     // 20 frames
        write_file(QLatin1String(master_file_name), format_master_text(values).toUtf8());
        ASSERT_TRUE(save_taught_master_png(line_camera.line(), 25));
        StationTest::SetUp();
    }

    // Records the line's two parts (OK, NG) into `session`, in one file or in segments, Show_Teach
    // off and checking on from frame 2; the verdicts the station counted, a line each.
    QByteArray record(const QString &session, bool segmented)
    {
        QDir().mkpath(session);
        SessionRecorder recorder(session);
        if (segmented)
            recorder.record_in_segments(SegmentPlan{});
        std::string error;
        EXPECT_TRUE(recorder.begin(error)) << error;
        RecordingCamera recording(line_camera, recorder);
        recorder.attach(Station(*window));
        use_camera(&recording);
        window->show();
        QByteArray counted;
        line_camera.before_frame = [&](long long n) {
            while (recorder.writer().queued_frames() > 4)
                QThread::msleep(1);
            if (n % 3 == 0) {
                const int ok = ok_count, ng = ng_count;
                QMetaObject::invokeMethod(main1_timer, "timeout", Qt::DirectConnection);
                counted += ok_count > ok ? "OK\n" : ng_count > ng ? "NG\n" : "";
                QMetaObject::invokeMethod(update_timer, "timeout", Qt::DirectConnection);
            }
            if (n == 2) {
                click(ui->is_teaching);  // Show_Teach off, as once teaching is done
                click(ui->Start);
            }
            if (n == 130)
                click(ui->Open_camera);
        };
        click(ui->Open_camera);
        recorder.close();
        use_camera(nullptr);
        return counted;
    }

    SimCamera line_camera{SimulatedLine({true, false}, LineTiming{5, 45, 5, 10}), SimCamera::Pacing::Driven};
};

// The verdict lines of the replay run alone with `args`, as the suite keeps them.
QJsonArray verdicts_alone(const QStringList &args)
{
    QJsonArray verdicts;
    for (QJsonObject o : run_tool(args).events("verdict")) {
        o.remove(QStringLiteral("event"));
        verdicts.append(o);
    }
    return verdicts;
}

TEST_F(SuiteSessionTest, ASessionFolderIsAnItemJudgedWithWhatItRecorded)
{
    const QString library = QDir::current().absoluteFilePath(QStringLiteral("library"));
    const QString session = library + QStringLiteral("/recorded/session");
    const QByteArray counted = record(session, false);
    ASSERT_EQ(counted, "OK\nNG\n");
    write_file(library + QStringLiteral("/recorded/expected.txt"), counted);
    // The library's own values would judge otherwise: the session's are used.
    ConfigValues other = default_config();
    other[NgHold] = 5000;
    write_master(library, other);

    const ToolRun r = run_suite({QStringLiteral("--results"), QStringLiteral("res"), library});
    EXPECT_EQ(r.status, 0) << r.err.toStdString() << r.out.toStdString();
    const std::map<QString, ItemResult> results = results_in(QStringLiteral("res"));
    ASSERT_EQ(results.count(QStringLiteral("recorded")), 1u);
    const ItemResult &item = results.at(QStringLiteral("recorded"));
    EXPECT_EQ(item.outcome, QStringLiteral("right")) << item.reason.toStdString();
    EXPECT_FALSE(item.library_values);
    EXPECT_EQ(item.verdicts, verdicts_alone({session}));
}

// A session recorded in segments is an item as a whole, and one of its parts is an item of its
// own through the item's options.txt (--part N), each judged as its replay alone judges it, and
// tuned with --tune. A
// segment deleted from the session (as the ring deletes the oldest) changes the item's inputs:
// the next run judges it again, and the other item stays as it was.
TEST_F(SuiteSessionTest, ASegmentedSessionAndOneOfItsPartsAreItems)
{
    const QString library = QDir::current().absoluteFilePath(QStringLiteral("library"));
    const QString session = library + QStringLiteral("/segmented/session");
    const QByteArray counted = record(session, true);
    ASSERT_EQ(counted, "OK\nNG\n");
    ASSERT_TRUE(QFileInfo(session + QStringLiteral("/segments/000002")).isDir()) << "one segment only";
    write_file(library + QStringLiteral("/segmented/expected.txt"), counted);
    const QString part = library + QStringLiteral("/second-part/session");
    QDir().mkpath(part);
    for (const QString &name : {QStringLiteral("session.json"), QStringLiteral("segments")})
        ASSERT_TRUE(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-r"), session + QLatin1Char('/') + name, part}) == 0);
    write_file(library + QStringLiteral("/second-part/options.txt"), "--part 2\n");
    write_file(library + QStringLiteral("/second-part/expected.txt"), "NG\n");
    write_master(library, default_config());

    const ToolRun r = run_suite({QStringLiteral("--results"), QStringLiteral("res"), library});
    const std::map<QString, ItemResult> results = results_in(QStringLiteral("res"));
    ASSERT_EQ(results.size(), 2u) << r.err.toStdString();
    const ItemResult &whole = results.at(QStringLiteral("segmented"));
    EXPECT_EQ(whole.outcome, QStringLiteral("right")) << whole.reason.toStdString();
    EXPECT_EQ(whole.verdicts, verdicts_alone({session}));
    const ItemResult &second = results.at(QStringLiteral("second-part"));
    EXPECT_EQ(second.exit_status == 0 || second.exit_status == 1, true) << second.reason.toStdString();
    EXPECT_EQ(second.verdicts, verdicts_alone({QStringLiteral("--part"), QStringLiteral("2"), part}));
    ASSERT_FALSE(second.verdicts.isEmpty());
    EXPECT_EQ(second.verdicts.last().toObject().value(QStringLiteral("verdict")).toString(), QStringLiteral("NG"));
    // Tuned, each item has its windows, judged right as before.
    const ToolRun tuned = run_suite({QStringLiteral("--tune"), QStringLiteral("--results"), QStringLiteral("tuned"), library});
    const std::map<QString, ItemResult> tuned_results = results_in(QStringLiteral("tuned"));
    EXPECT_EQ(tuned_results.size(), 2u) << tuned.err.toStdString();
    for (const auto &[name, item] : tuned_results) {
        EXPECT_EQ(item.outcome, results.at(name).outcome) << name.toStdString() << tuned.err.toStdString();
        EXPECT_EQ(item.windows.size(), 12) << name.toStdString() << item.reason.toStdString();
    }

    const std::map<QString, FileState> before = result_files(QStringLiteral("res"));
    ASSERT_TRUE(QDir(part + QStringLiteral("/segments/000001")).removeRecursively());
    const ToolRun again = run_suite({QStringLiteral("--results"), QStringLiteral("res"), library});
    ASSERT_EQ(again.events("summary").size(), 1u);
    EXPECT_EQ(number(again.events("summary").front(), "run"), 1);
    const std::map<QString, FileState> after = result_files(QStringLiteral("res"));
    EXPECT_EQ(after.at(QStringLiteral("segmented.json")), before.at(QStringLiteral("segmented.json")));
    EXPECT_FALSE(after.at(QStringLiteral("second-part.json")) == before.at(QStringLiteral("second-part.json")));
}

} // namespace
