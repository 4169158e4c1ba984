// camera-check-suite on a library at real scale, made by scripts/make-library.sh from sessions
// recorded by camera-check-record on four simulated lines (640x480, 1280x720 and 800x600, mild
// noise and fresh noise of 2 to 4 grey levels, two master images): 21 items of footage videos,
// image folders and sessions that no other test sees. Minutes of work: labelled slow.
//   CAMERA_CHECK_LIBRARY=DIR takes a library the script made before instead of making one.
#include "support/replay_run.h"
#include "support/station_fixture.h"
#include "support/suite_folders.h"
#include "support/tune_run.h"

#include "tools/suite/suite_driver.h"
#include "tools/suite/suite_library.h"
#include "tools/suite/suite_results.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <signal.h>

namespace {

// Runs the suite tool as a separate process on a large library and checks its results against the
// replay run on each item by itself. The fixture makes or takes the library and reads its items
// before the test body starts. The test then goes through stages in order: the first whole run
// gives the map named expected, and the resumed, damaged and merged runs must come to that same
// map, the damaged one apart from the three items it alters. The stages share the current folder,
// so each writes to folder names of its own.
const QString suite_tool = QStringLiteral(SUITE_TOOL);
const QString source_dir = QStringLiteral(STATION_SOURCE_DIR);

ToolRun run_suite(const QStringList &args)
{
    return run_tool(args, QString(), suite_tool);
}

// The replay's lines without what changes from run to run, as the suite keeps them.
QJsonArray lines_without_event(const std::vector<QJsonObject> &lines)
{
    QJsonArray a;
    // Taken by value, because the field is removed from the copy while the caller's lines stay
    // whole.
    for (QJsonObject o : lines) {
        o.remove(QStringLiteral("event"));
        a.append(o);
    }
    return a;
}

// A folder that stands for `from` but for the files named: each entry a link to the original.
void link_tree(const QString &from, const QString &to, const QStringList &except = {})
{
    QDir().mkpath(to);
    // Only this level is walked: a subfolder becomes a single link and is not entered, so a name
    // in except is matched against entries directly in from and not deeper. Absolute targets keep
    // the links valid from any folder.
    for (const QFileInfo &f : QDir(from).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        if (!except.contains(f.fileName())) {
            ASSERT_TRUE(QFile::link(f.absoluteFilePath(), to + QLatin1Char('/') + f.fileName())) << f.filePath().toStdString();
        }
    }
}

// Holds the library for the test body, which keeps references into items.items; that list must not
// change while the test runs.
class SuiteLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Unset and empty count the same here, and both lead to a new library being made.
        library = qEnvironmentVariable("CAMERA_CHECK_LIBRARY");
        if (library.isEmpty()) {
            // Made absolute because the path is later handed to commands that run in other
            // folders, such as the parallel jobs on each host.
            library = QDir::current().absoluteFilePath(QStringLiteral("library"));
            QProcess make;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("CAMERA_CHECK_BUILD"), QStringLiteral(STATION_BINARY_DIR));
            make.setProcessEnvironment(env);
            make.setProcessChannelMode(QProcess::ForwardedChannels);
            // A command in the script that reads its input gets end of file at once instead of
            // waiting for a terminal.
            make.setStandardInputFile(QProcess::nullDevice());
            make.start(source_dir + QStringLiteral("/scripts/make-library.sh"), {library});
            // 1800000 ms is 30 minutes; the default wait of QProcess is 30 seconds, far too short
            // for making the library.
            ASSERT_TRUE(make.waitForFinished(1800000));
            ASSERT_EQ(make.exitCode(), 0) << "scripts/make-library.sh failed";
        }
        std::string error;
        ASSERT_TRUE(read_library(library, items, error)) << error;
    }

    QString library;
    SuiteLibrary items;
};

TEST_F(SuiteLibraryTest, TwentyItemsOfSeveralLinesSizesAndKindsRunResumeFailAloneAndMerge)
{
    // The library is what it says: 20 items or more, of every kind and frame size, labelled.
    ASSERT_GE(items.items.size(), 20u);
    std::set<QString> kinds, sizes;
    for (const SuiteItem &item : items.items) {
        EXPECT_TRUE(item.problem.isEmpty()) << item.name.toStdString() << ": " << item.problem.toStdString();
        const QFileInfo footage(item.footage);
        // For a video file this path leads through a plain file and cannot exist, so only a folder
        // can count as a session.
        const bool session = QFileInfo::exists(item.footage + QStringLiteral("/session.json"));
        // A folder with session.json counts as session, any other folder as images, and a file by
        // its suffix, so a clip.mkv adds mkv.
        kinds.insert(footage.isDir() ? (session ? QStringLiteral("session") : QStringLiteral("images")) : footage.suffix());
        if (session) {
            const QByteArray info = read_file(item.footage + QStringLiteral("/session.json"));
            const QJsonObject o = QJsonDocument::fromJson(info).object();
            // A width of 1280 and a height of 720 add 1280x720. A field that is absent or no
            // number reads as 0, and the size it makes then fails the comparison below.
            sizes.insert(QStringLiteral("%1x%2").arg(o.value(QStringLiteral("frame_width")).toInt())
                             .arg(o.value(QStringLiteral("frame_height")).toInt()));
        }
    }
    // Equality works both ways: a kind that is absent fails, and so does one that is not listed.
    EXPECT_EQ(kinds, (std::set<QString>{QStringLiteral("avi"), QStringLiteral("images"), QStringLiteral("mkv"),
                                        QStringLiteral("session")}));
    EXPECT_EQ(sizes, (std::set<QString>{QStringLiteral("1280x720"), QStringLiteral("640x480"), QStringLiteral("800x600")}));

    // The whole library at once, 4 replays at a time.
    const ToolRun whole = run_suite({QStringLiteral("-j"), QStringLiteral("4"), QStringLiteral("--results"),
                                     QStringLiteral("whole"), QStringLiteral("--junit"), QStringLiteral("junit.xml"), library});
    EXPECT_EQ(whole.status, 0) << whole.err.toStdString() << whole.out.toStdString();
    const std::map<QString, ItemResult> results = results_in(QStringLiteral("whole"));
    // Stops the test here if the counts differ, since the loops below look items up with at(),
    // which throws for a name that is not there.
    ASSERT_EQ(results.size(), items.items.size());
    const std::map<QString, QJsonObject> expected = comparable_results(QStringLiteral("whole"));
    std::cout << whole.out.toStdString();

    // Each item as its replay alone judges it, by hand: its own folder with the Master.txt and
    // find.png it is judged with, its options (a session: none), its expected.txt.
    std::vector<Job> jobs;
    for (const SuiteItem &item : items.items) {
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("alone/") + item.name);
        QDir().mkpath(folder);
        // QFile::copy does not overwrite and returns false when the target exists, so the folder
        // must not hold files of an earlier run.
        ASSERT_TRUE(QFile::copy(item.master, folder + QStringLiteral("/Master.txt")));
        ASSERT_TRUE(QFile::copy(item.find, folder + QStringLiteral("/find.png")));
        QStringList options;
        const QString own = item.folder + QStringLiteral("/options.txt");
        const bool session = QFileInfo::exists(item.footage + QStringLiteral("/session.json"));
        std::string error;
        // The item's own options.txt comes first, even for a session. Without one, a session gets
        // no options and other footage takes the library's file.
        const QString options_file = QFileInfo(own).isFile() ? own
                                   : session                  ? QString()
                                                              : library + QStringLiteral("/options.txt");
        if (!options_file.isEmpty()) {
            ASSERT_TRUE(read_options_file(options_file, options, error)) << error;
        }
        jobs.push_back({options + QStringList{QStringLiteral("--expect"), item.expected, item.footage}, folder});
    }
    // The runs are matched to the items by index below, so jobs must hold one entry per item in
    // the same order.
    const std::vector<ToolRun> alone = run_tools(jobs);
    for (size_t i = 0; i < items.items.size(); ++i) {
        const QString &name = items.items[i].name;
        const ItemResult &r = results.at(name);
        EXPECT_EQ(r.verdicts, lines_without_event(alone[i].events("verdict"))) << name.toStdString();
        EXPECT_EQ(r.wrong, lines_without_event(alone[i].events("wrong"))) << name.toStdString();
        // Exactly one summary is required before front() is called, which has no defined result on
        // an empty vector.
        ASSERT_EQ(alone[i].events("summary").size(), 1u) << name.toStdString();
        QJsonObject summary = alone[i].events("summary").front(), kept = r.summary;
        summary.remove(QStringLiteral("event"));
        // The time per frame depends on the load of the machine, so it is dropped from both sides;
        // event is dropped only from the replay's line, as the kept summary is expected to be
        // without it.
        summary.remove(QStringLiteral("ms_per_frame"));
        kept.remove(QStringLiteral("ms_per_frame"));
        EXPECT_EQ(kept, summary) << name.toStdString();
        EXPECT_EQ(r.exit_status, alone[i].status) << name.toStdString();
    }

    // The JUnit file: one case per item, read by a JUnit consumer and valid against the schema.
    QProcess junit;
    // Debian's python3, which python3-junitparser is installed for.
    junit.start(QStandardPaths::findExecutable(QStringLiteral("python3"), {QStringLiteral("/usr/bin")}), {QStringLiteral("-c"), QStringLiteral(
        "import junitparser\n"
        "for suite in junitparser.JUnitXml.fromfile('junit.xml'):\n"
        "    print(suite.tests, suite.failures, suite.errors, len(list(suite)))\n")});
    ASSERT_TRUE(junit.waitForFinished(60000));
    // Both places of %1 are filled by the one arg call, so 21 items give "21 0 0 21": tests,
    // failures, errors, and the cases counted one by one.
    EXPECT_EQ(junit.readAllStandardOutput(), QStringLiteral("%1 0 0 %1\n").arg(items.items.size()).toUtf8());
    QProcess lint;
    // Merged so that xmllint's messages, written to standard error, are part of the text shown
    // when the check fails.
    lint.setProcessChannelMode(QProcess::MergedChannels);
    lint.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"),
                                           source_dir + QStringLiteral("/tests/support/suite-junit.xsd"),
                                           QStringLiteral("junit.xml")});
    ASSERT_TRUE(lint.waitForFinished(60000));
    EXPECT_EQ(lint.exitCode(), 0) << lint.readAll().toStdString();

    // Stopped midway, four replays at a time, and run again: the suite killed with -9, the suite
    // interrupted as Ctrl-C does, one replay killed with -9.
    enum class Stop { KillSuite, InterruptSuite, KillWorker };
    for (const Stop stop : {Stop::KillSuite, Stop::InterruptSuite, Stop::KillWorker}) {
        // Gives stopped0, stopped1 and stopped2, so no round resumes from the results of another.
        const QString folder = QStringLiteral("stopped%1").arg(static_cast<int>(stop));
        SCOPED_TRACE(folder.toStdString());
        QProcess run;
        run.start(suite_tool, {QStringLiteral("-j"), QStringLiteral("4"), QStringLiteral("--results"), folder, library});
        ASSERT_TRUE(run.waitForStarted(10000));
        const pid_t suite = static_cast<pid_t>(run.processId());
        // Six results are awaited so that the rerun has finished items to leave alone, while a
        // library of 20 or more still has work left to stop.
        while (result_files(folder).size() < 6 && run.state() == QProcess::Running)
            QThread::msleep(20);
        std::vector<pid_t> replays = replays_of(suite);
        // Between two items there can be a moment without a replay, so the list is read again at
        // short intervals until one shows up.
        while (replays.empty() && run.state() == QProcess::Running) {
            QThread::msleep(5);
            replays = replays_of(suite);
        }
        ASSERT_FALSE(replays.empty()) << "the run ended before it was stopped";
        // Only one replay ends here and the suite goes on through the remaining items, which is
        // why the wait below allows 600000 ms, ten minutes. SIGKILL cannot be caught, so a suite
        // ended that way gets no chance to tidy up, unlike one that receives SIGINT.
        if (stop == Stop::KillWorker)
            ::kill(replays.front(), SIGKILL);
        else
            ::kill(suite, stop == Stop::KillSuite ? SIGKILL : SIGINT);
        ASSERT_TRUE(run.waitForFinished(600000));
        std::map<QString, FileState> kept;
        for (const auto &[name, state] : result_files(folder)) {
            ItemResult r;
            ASSERT_TRUE(read_result(folder, QFileInfo(name).completeBaseName(), r));
            // An item whose replay was ended by a signal is due to run again, so its file will
            // change and is left out of the comparison. With 21 items and one replay killed, 20
            // are kept.
            if (!r.signalled)
                kept[name] = state;
        }
        EXPECT_LT(kept.size(), items.items.size());
        const ToolRun again = run_suite({QStringLiteral("-j"), QStringLiteral("4"), QStringLiteral("--results"), folder, library});
        EXPECT_EQ(again.status, 0) << again.err.toStdString();
        ASSERT_EQ(again.events("summary").size(), 1u);
        // The rerun must count just the items not kept: with 21 items and 8 kept, 13 are run.
        EXPECT_EQ(number(again.events("summary").front(), "run"), static_cast<long long>(items.items.size() - kept.size()));
        const std::map<QString, FileState> after = result_files(folder);
        // The states taken before the rerun must still hold, which shows that finished items were
        // not written again.
        for (const auto &[name, state] : kept)
            EXPECT_EQ(after.at(name), state) << name.toStdString();
        EXPECT_EQ(comparable_results(folder), expected);
        std::cout << folder.toStdString() << ": " << kept.size() << " items finished before the stop, "
                  << number(again.events("summary").front(), "run") << " run again\n";
    }

    // Damaged copies of three items, the others as they are (linked): a video cut short, an
    // item whose expected.txt is gone, a session whose session.json is garbage.
    const auto first_of = [&](const char *kind) -> const SuiteItem & {
        // Takes the first item in library order whose footage path has this ending; "/session"
        // therefore finds a footage folder named session.
        for (const SuiteItem &item : items.items)
            if (item.footage.endsWith(QLatin1String(kind)))
                return item;
        // ADD_FAILURE marks the test failed but lets it go on, and a reference must still be
        // returned. The list is known to be non-empty from the size check at the start.
        ADD_FAILURE() << "no item of " << kind;
        return items.items.front();
    };
    const SuiteItem &video = first_of(".mkv");
    const SuiteItem &unlabelled = first_of(".avi");
    const SuiteItem &session = first_of("/session");
    const QString damaged = QDir::current().absoluteFilePath(QStringLiteral("damaged"));
    // The three items are left out here and rebuilt below as real folders with links inside, so
    // the damage stays in the copy and the library keeps its files for the parallel run.
    link_tree(library, damaged, {video.name, unlabelled.name, session.name});
    link_tree(video.folder, damaged + QLatin1Char('/') + video.name, {QFileInfo(video.footage).fileName()});
    {
        // Both files live in a block of their own, so the copy is flushed and closed before the
        // suite reads it.
        QFile in(video.footage), out(damaged + QLatin1Char('/') + video.name + QLatin1Char('/')
                                     + QFileInfo(video.footage).fileName());
        ASSERT_TRUE(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        // Keeps the first third of the bytes, rounded down: of 30000 bytes, 10000 are written.
        out.write(in.read(in.size() / 3));
    }
    link_tree(unlabelled.folder, damaged + QLatin1Char('/') + unlabelled.name, {QStringLiteral("expected.txt")});
    link_tree(session.folder, damaged + QLatin1Char('/') + session.name, {QStringLiteral("session")});
    // The session folder is made as a real folder too. If it were one link, writing session.json
    // below would go through it into the library's own session.
    link_tree(session.footage, damaged + QLatin1Char('/') + session.name + QStringLiteral("/session"),
              {QStringLiteral("session.json")});
    write_file(damaged + QLatin1Char('/') + session.name + QStringLiteral("/session/session.json"), "{\"format\":\x01garbage");
    const ToolRun hurt = run_suite({QStringLiteral("-j"), QStringLiteral("4"), QStringLiteral("--results"),
                                    QStringLiteral("hurt"), damaged});
    EXPECT_EQ(hurt.status, 1);
    std::map<QString, QJsonObject> hurt_results = comparable_results(QStringLiteral("hurt"));
    const std::map<QString, ItemResult> hurt_items = results_in(QStringLiteral("hurt"));
    const ItemResult &cut = hurt_items.at(video.name);
    // A cut video may still open and be judged in part, or not be usable at all. Both outcomes are
    // accepted, as long as the item is not right and gives either wrong parts or a reason.
    EXPECT_NE(cut.outcome, QStringLiteral("right"));
    EXPECT_FALSE(cut.wrong.isEmpty() && cut.reason.isEmpty()) << "no reason for " << video.name.toStdString();
    EXPECT_EQ(hurt_items.at(unlabelled.name).outcome, QStringLiteral("failed"));
    EXPECT_TRUE(hurt_items.at(unlabelled.name).reason.contains(QStringLiteral("expected.txt")));
    EXPECT_EQ(hurt_items.at(session.name).outcome, QStringLiteral("failed"));
    EXPECT_EQ(hurt_items.at(session.name).exit_status, 3);
    EXPECT_TRUE(hurt_items.at(session.name).reason.contains(QStringLiteral("session.json")))
        << hurt_items.at(session.name).reason.toStdString();
    std::cout << "damaged: " << video.name.toStdString() << " " << cut.outcome.toStdString() << " ("
              << cut.wrong.size() << " parts wrong) " << cut.reason.toStdString() << "; "
              << unlabelled.name.toStdString() << ": " << hurt_items.at(unlabelled.name).reason.toStdString() << "; "
              << session.name.toStdString() << ": " << hurt_items.at(session.name).reason.toStdString() << "\n";
    for (const QString &name : {video.name, unlabelled.name, session.name})
        hurt_results.erase(name);
    // A copy is trimmed, because expected is needed whole again for the merged results at the end.
    std::map<QString, QJsonObject> rest = expected;
    for (const QString &name : {video.name, unlabelled.name, session.name})
        rest.erase(name);
    EXPECT_EQ(hurt_results, rest);

    // GNU parallel over two hosts, four jobs each (an ssh that runs each host here, in a folder
    // of its own), merged.
    QProcess workers;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // GNU parallel takes the command it uses in place of ssh from this variable.
    env.insert(QStringLiteral("PARALLEL_SSH"), source_dir + QStringLiteral("/tests/support/fake-ssh.sh"));
    env.insert(QStringLiteral("FAKE_HOSTS"), QDir::current().absoluteFilePath(QStringLiteral("hosts")));
    workers.setProcessEnvironment(env);
    workers.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // In "4/line-pc-1" the number is the job limit for that host. QProcess starts parallel without
    // a shell, so $(hostname) is left for the shell that runs each job and gives every host its
    // own results folder; {} becomes the item's name. The results path is absolute because the
    // hosts run in different folders.
    QStringList args = {QStringLiteral("--sshlogin"), QStringLiteral("4/line-pc-1,4/line-pc-2"),
                        suite_tool + QStringLiteral(" ") + library + QStringLiteral(" --item {} --results ")
                            + QDir::current().absoluteFilePath(QStringLiteral("by-host")) + QStringLiteral("/$(hostname)"),
                        QStringLiteral(":::")};
    // Each name after ::: becomes one job, so every item is handed out once.
    for (const SuiteItem &item : items.items)
        args << item.name;
    workers.start(QStringLiteral("parallel"), args);
    ASSERT_TRUE(workers.waitForFinished(1800000));
    // GNU parallel reports failed jobs through its exit code, so 0 means that no single item's run
    // failed.
    EXPECT_EQ(workers.exitCode(), 0);
    const QStringList hosts = QDir(QStringLiteral("by-host")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // entryList sorts by name by default, so the order is fixed. Finding both folders shows that
    // each host was given work.
    ASSERT_EQ(hosts, (QStringList{QStringLiteral("line-pc-1"), QStringLiteral("line-pc-2")}));
    const ToolRun merged = run_suite({library, QStringLiteral("--merge"), QStringLiteral("by-host/line-pc-1"),
                                      QStringLiteral("by-host/line-pc-2"), QStringLiteral("--results"), QStringLiteral("merged")});
    EXPECT_EQ(merged.status, 0) << merged.err.toStdString();
    // Neither the host an item ran on nor the split between the two may show in the merged
    // results.
    EXPECT_EQ(comparable_results(QStringLiteral("merged")), expected);
    std::cout << "parallel: line-pc-1 " << results_in(QStringLiteral("by-host/line-pc-1")).size() << " items, line-pc-2 "
              << results_in(QStringLiteral("by-host/line-pc-2")).size() << " items\n";
}

} // namespace
