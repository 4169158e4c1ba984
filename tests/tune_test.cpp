// camera-check-replay --set, --tune and --expect on footage of the simulated line, checked
// against the built tool's own plain replays with the reported values in "Master.txt".
#include "support/html_tags.h"
#include "support/replay_run.h"
#include "support/station_fixture.h"
#include "support/tune_run.h"

#include "core/master_file.h"
#include "tools/tune/tune_command.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <map>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define TUNE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TUNE_UNDER_ASAN 1
#endif
#endif

namespace {

// A line of its own: short passages, a sequence with two NG parts, and waits that fit them.
const std::vector<bool> line_sequence = {true, false, true, false};
constexpr long long footage_frames = 4 * 76;

const QString video = QStringLiteral("line.avi");

class TuneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const SimulatedLine line(line_sequence, short_line_timing(), 7031);
        record_video(video, line, footage_frames, 30.0, 90);
        if (HasFatalFailure())
            return;
        write_master(QStringLiteral("."), short_line_config());
        const QImage picture = line_mask_picture(line, short_line_timing().in_frames + 20);
        ASSERT_TRUE(picture.copy(default_master_region()).save(QStringLiteral("find.png")));
    }

    static void write_master(const QString &folder, const ConfigValues &c)
    {
        write_file(folder + QStringLiteral("/") + QString::fromLatin1(master_file_name), format_master_text(c).toUtf8());
    }

    // A folder of its own with "Master.txt" holding `c` and the taught master image: the
    // station judging the footage with exactly those values.
    static Job plain_replay_with(const ConfigValues &c, QStringList more = {})
    {
        static int made = 0;
        const QString folder = QDir::current().absoluteFilePath(QStringLiteral("station_%1").arg(made++));
        QDir().mkpath(folder);
        write_master(folder, c);
        QFile::copy(QStringLiteral("find.png"), folder + QStringLiteral("/find.png"));
        more << QDir::current().absoluteFilePath(video);
        return {more, folder};
    }

    // Tunes the footage, then checks the windows of `settings` against the station itself:
    // the plain replay with a window's ends and a value inside in "Master.txt" (else `config`)
    // counts the same verdicts, one step beyond either end (inside the range) counts others.
    void check_windows(const std::vector<std::string> &settings, const ConfigValues &config = short_line_config())
    {
        const ToolRun tuned = run_tool({QStringLiteral("--tune"), video});
        ASSERT_EQ(tuned.status, 0) << tuned.err.toStdString();
        const std::string verdicts = tuned.verdicts();
        ASSERT_EQ(verdicts, "OK NG OK NG");
        const std::map<std::string, QJsonObject> windows = windows_of(tuned);
        ASSERT_EQ(windows.size(), 12u);

        for (const std::string &name : settings) {
            ASSERT_EQ(windows.count(name), 1u) << name;
            const int index = config_value_index(QString::fromStdString(name));
            ASSERT_GE(index, 0) << name;
            EXPECT_EQ(number(windows.at(name), "value"), config[static_cast<size_t>(index)]) << name;
        }
        bool reaches_an_end = false, short_of_both = false;
        const std::vector<WindowCheck> checks = window_checks(windows, settings, 70 * 70, reaches_an_end, short_of_both);
        EXPECT_TRUE(reaches_an_end);
        EXPECT_TRUE(short_of_both);
        std::vector<Job> jobs;
        for (const WindowCheck &check : checks) {
            ConfigValues c = config;
            c[static_cast<size_t>(check.index)] = static_cast<int>(check.value);
            jobs.push_back(plain_replay_with(c));
        }
        expect_checks_hold(checks, run_tools_single_threaded(jobs), verdicts);
    }
};

// The line in colour with fresh noise in every frame, its mask made by hue and saturation
// limits: the parts are as bright as the conveyor, so the smoothing's effect on hue and
// saturation decides where its windows end.
class TuneColourTest : public TuneTest
{
protected:
    static ConfigValues colour_config()
    {
        ConfigValues c = short_line_config();
        c[FilterHue1] = 85;
        c[FilterHue2] = 110;
        c[FilterSat1] = 100;
        c[FilterSat2] = 300;
        return c;
    }

    void SetUp() override
    {
        SimulatedLine line(line_sequence, short_line_timing(), 7031);
        line.set_sensor_noise({2, 5});
        const auto paint = [&](long long k, cv::Mat &frame) {
            line.draw(k, frame);
            paint_line_in_colour(frame);
            line.add_noise(k, frame);
        };
        record_video(video, line, footage_frames, 30.0, 90, paint);
        if (HasFatalFailure())
            return;
        write_master(QStringLiteral("."), colour_config());
        cv::Mat frame, filtered, hsv, mask;
        QImage picture;
        paint(short_line_timing().in_frames + 20, frame);
        make_mask(frame, mask_limits(colour_config()), filtered, hsv, mask, picture);
        ASSERT_TRUE(picture.copy(default_master_region()).save(QStringLiteral("find.png")));
    }
};

#ifdef TUNE_ALL_SETTINGS
TEST_F(TuneColourTest, EveryFilterWindowHoldsAtItsEndsAndEndsOneStepBeyond)
{
    check_windows({"filter_loc1", "filter_loc2", "filter_hue1", "filter_hue2", "filter_sat1", "filter_sat2",
                   "filter_val1", "filter_val2"},
                  colour_config());
}
#else
TEST_F(TuneColourTest, SmoothingAndColourWindowsHoldAtTheirEndsAndEndOneStepBeyond)
{
    check_windows({"filter_loc1", "filter_loc2", "filter_hue1", "filter_sat1"}, colour_config());
}
#endif

#ifdef TUNE_ALL_SETTINGS
TEST_F(TuneTest, EveryWindowHoldsAtItsEndsAndEndsOneStepBeyond)
{
    check_windows({"filter_loc1", "filter_loc2", "filter_hue1", "filter_hue2", "filter_sat1", "filter_sat2",
                   "filter_val1", "filter_val2", "start_threshold", "input_wait", "ok_hold", "ng_hold"});
}
#else
// One setting of each kind: a hold, the start threshold, a colour limit, a smoothing value
// (whose window stops short of both ends), and a smoothing value whose window reaches both.
TEST_F(TuneTest, WindowsOfEachKindHoldAtTheirEndsAndEndOneStepBeyond)
{
    check_windows({"ng_hold", "start_threshold", "filter_val1", "filter_loc1", "filter_loc2"});
}

// --set judges as "Master.txt" holding the value would, frames and times alike; a filter value
// goes through its slider. Neither the tool's files nor the counter store are touched.
TEST_F(TuneTest, SetJudgesAsTheFileWouldAndTouchesNothing)
{
    const auto state = [](const QString &folder) {
        std::map<QString, std::pair<QByteArray, QDateTime>> files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files[path] = {read_file(path), QFileInfo(path).lastModified()};
        }
        return files;
    };
    const QString here = QDir::currentPath();
    const QString store = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    const auto files_before = state(here), store_before = state(store);

    const QStringList sets = {QStringLiteral("--set"), QStringLiteral("ng_hold=5000"), QStringLiteral("--set"),
                              QStringLiteral("filter_hue2=600"), QStringLiteral("--set"),
                              QStringLiteral("filter_val1=70"), QStringLiteral("--set"), QStringLiteral("ok_hold=7")};
    ConfigValues c = short_line_config();
    c[NgHold] = 5000;
    c[FilterHue2] = 600;
    c[FilterVal1] = 70;
    c[OkHold] = 7;
    std::vector<Job> jobs = {{sets + QStringList{video}, QString()}, plain_replay_with(c),
                             {sets + QStringList{QStringLiteral("--tune"), video}, QString()}};
    const std::vector<ToolRun> runs = run_tools(jobs);
    for (const ToolRun &r : runs)
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const auto verdict_lines = [](const ToolRun &r) {
        QByteArrayList lines;
        for (const QByteArray &line : r.out.split('\n'))
            if (line.contains("\"verdict\""))
                lines << line;
        return lines;
    };
    EXPECT_FALSE(verdict_lines(runs[0]).isEmpty());
    EXPECT_EQ(verdict_lines(runs[0]), verdict_lines(runs[1]));
    EXPECT_NE(runs[0].verdicts(), "OK NG OK NG");  // the values do change the verdicts
    EXPECT_EQ(verdict_lines(runs[2]), verdict_lines(runs[1]));

    const std::map<std::string, QJsonObject> windows = windows_of(runs[2]);
    EXPECT_EQ(number(windows.at("filter_hue2"), "value"), 500);  // the slider's end
    EXPECT_EQ(number(windows.at("ok_hold"), "value"), 7);
    EXPECT_LE(number(windows.at("ok_hold"), "low"), 7);  // the range widens to the value

    // The station's folder is the one the plain replay ran in; this one is as it was.
    EXPECT_EQ(state(here).size(), files_before.size() + 2);  // the folder made for the plain replay
    for (const auto &[path, before] : files_before)
        EXPECT_EQ(state(here).at(path), before) << path.toStdString();
    EXPECT_EQ(state(store), store_before);
}

// With --expect, the parts that the values in force judge wrong come first, lined up with the
// expected verdicts by arrival; the windows then keep the expected verdicts: around the value
// when it judges right, else the nearest values that do, none when no value of that setting
// alone can. Any part judged wrong makes the exit status 1.
TEST_F(TuneTest, ExpectListsThePartsJudgedWrongAndWindowsKeepTheExpectedVerdicts)
{
    write_file(QStringLiteral("expected.txt"), "OK\nNG\nOK\nNG\n");
    const ToolRun plain = run_tool({QStringLiteral("--tune"), video});
    ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
    ASSERT_EQ(plain.verdicts(), "OK NG OK NG");
    EXPECT_EQ(number(plain.events("summary").at(0), "unjudged"), 0);
    // An NG hold longer than a part stays: the NG parts arrive and leave unjudged.
    const ToolRun r = run_tool({QStringLiteral("--set"), QStringLiteral("ng_hold=5000"), QStringLiteral("--expect"),
                                QStringLiteral("expected.txt"), QStringLiteral("--tune"), video});
    ASSERT_EQ(r.status, 1) << r.err.toStdString();
    EXPECT_EQ(r.verdicts(), "OK OK");
    const std::vector<QJsonObject> unjudged = r.events("unjudged");
    ASSERT_EQ(unjudged.size(), 2u);
    EXPECT_EQ(number(r.events("summary").at(0), "unjudged"), 2);
    const std::vector<QJsonObject> wrong = r.events("wrong");
    ASSERT_EQ(wrong.size(), 2u);
    const std::vector<QJsonObject> plain_verdicts = plain.events("verdict");
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject &o = wrong[i], &u = unjudged[i];
        // Parts 2 and 4, by arrival, not by their places among the verdicts counted.
        const long long part = static_cast<long long>(2 * i + 2);
        EXPECT_EQ(number(o, "part"), part);
        EXPECT_EQ(number(u, "part"), part);
        EXPECT_EQ(o.value(QStringLiteral("expected")).toString(), QStringLiteral("NG"));
        EXPECT_TRUE(o.value(QStringLiteral("verdict")).isNull());
        // At its own arrival frame: within its passage on the line, before the frame at which
        // the NG hold in force judges it, and left after.
        EXPECT_EQ(number(o, "frame"), number(u, "arrived"));
        EXPECT_EQ(number(o, "left"), number(u, "left"));
        const long long passage = footage_frames / 4;
        EXPECT_GE(number(u, "arrived"), (part - 1) * passage);
        EXPECT_LT(number(u, "arrived"), number(plain_verdicts.at(size_t(part - 1)), "frame"));
        EXPECT_GT(number(u, "left"), number(plain_verdicts.at(size_t(part - 1)), "frame"));
        EXPECT_LT(number(u, "left"), part * passage);
    }
    // The wrong parts come before the windows.
    size_t first_window = 0, last_wrong = 0;
    for (size_t i = 0; i < r.lines.size(); ++i) {
        const QString e = r.lines[i].value(QStringLiteral("event")).toString();
        if (e == QLatin1String("wrong"))
            last_wrong = i;
        if (e == QLatin1String("window") && first_window == 0)
            first_window = i;
    }
    EXPECT_LT(last_wrong, first_window);

    const std::map<std::string, QJsonObject> windows = windows_of(r);
    ASSERT_EQ(windows.size(), 12u);
    for (const auto &[name, w] : windows) {
        EXPECT_TRUE(w.value(QStringLiteral("judged_wrong")).toBool()) << name;
        if (name != "ng_hold") {
            EXPECT_TRUE(w.value(QStringLiteral("low")).isNull()) << name;
        }
    }
    // The NG hold that judges every part right: the window the values of the file have.
    const QJsonObject &ng = windows.at("ng_hold");
    EXPECT_EQ(number(ng, "low"), number(windows_of(plain).at("ng_hold"), "low"));
    EXPECT_EQ(number(ng, "high"), number(windows_of(plain).at("ng_hold"), "high"));
    EXPECT_EQ(number(ng, "value"), 5000);

    // Values that judge right list nothing wrong.
    const ToolRun right = run_tool({QStringLiteral("--expect"), QStringLiteral("expected.txt"), video});
    ASSERT_EQ(right.status, 0);
    EXPECT_TRUE(right.events("wrong").empty());
}

// The tune holds the parts to the expected verdicts by arrival, as the wrong lines do, not the
// verdicts to the list in their order: with the NG parts gone unjudged, "OK OK" is what is
// counted but not what parts 1 and 2 were, so the values in force keep nothing.
TEST_F(TuneTest, ExpectHoldsThePartsByArrivalInTheWindowsToo)
{
    write_file(QStringLiteral("expected.txt"), "OK\nOK\n");
    const ToolRun r = run_tool({QStringLiteral("--set"), QStringLiteral("ng_hold=5000"), QStringLiteral("--expect"),
                                QStringLiteral("expected.txt"), QStringLiteral("--tune"), video});
    ASSERT_EQ(r.status, 1) << r.err.toStdString();
    ASSERT_EQ(r.verdicts(), "OK OK");
    const std::vector<QJsonObject> wrong = r.events("wrong");
    ASSERT_EQ(wrong.size(), 2u);
    EXPECT_EQ(number(wrong[0], "part"), 2);  // expected OK, left unjudged
    EXPECT_TRUE(wrong[0].value(QStringLiteral("verdict")).isNull());
    EXPECT_EQ(number(wrong[1], "part"), 3);  // judged OK beyond the list
    EXPECT_TRUE(wrong[1].value(QStringLiteral("expected")).isNull());

    const std::map<std::string, QJsonObject> windows = windows_of(r);
    ASSERT_EQ(windows.size(), 12u);
    for (const auto &[name, w] : windows) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(w.value(QStringLiteral("judged_wrong")).toBool());
        // Four parts pass whatever the NG hold: none of its values judges two.
        if (name == "ng_hold") {
            EXPECT_TRUE(w.value(QStringLiteral("low")).isNull());
        }
    }
}

// Judged a few frames at a time, the footage gives the windows it gives judged whole, with the
// verdicts counted as the target and with expected ones (whose classes are not cut short).
TEST_F(TuneTest, PiecesOfAFewFramesGiveTheWindowsOfTheWhole)
{
    write_file(QStringLiteral("expected.txt"), "OK\nNG\nNG\nNG\n");
    const QStringList runs[] = {{QStringLiteral("--tune"), video},
                                {QStringLiteral("--expect"), QStringLiteral("expected.txt"), QStringLiteral("--tune"), video}};
    for (const QStringList &arguments : runs) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        qunsetenv("CAMERA_CHECK_TUNE_PIECE");
        const ToolRun whole = run_tool(arguments);
        qputenv("CAMERA_CHECK_TUNE_PIECE", "2000000");  // about ten frames
        const ToolRun pieces = run_tool(arguments);
        qunsetenv("CAMERA_CHECK_TUNE_PIECE");
        ASSERT_EQ(whole.status, pieces.status) << pieces.err.toStdString();
        const std::vector<QJsonObject> a = whole.events("window"), b = pieces.events("window");
        ASSERT_EQ(a.size(), 12u) << whole.err.toStdString();
        EXPECT_EQ(a, b);
    }
}

// With --report the page shows each window against its range, as the JSON lines give them; a
// setting that no value of its own puts right has no window and is marked judged wrong.
TEST_F(TuneTest, ReportShowsEveryWindowAsTheLinesGiveIt)
{
    write_file(QStringLiteral("expected.txt"), "OK\nNG\nOK\nNG\n");
    const ToolRun r = run_tool({QStringLiteral("--set"), QStringLiteral("ng_hold=5000"), QStringLiteral("--expect"),
                                QStringLiteral("expected.txt"), QStringLiteral("--tune"), QStringLiteral("--report"),
                                QStringLiteral("report"), video});
    ASSERT_EQ(r.status, 1) << r.err.toStdString();  // parts judged wrong; the page is written all the same
    const std::map<std::string, QJsonObject> windows = windows_of(r);
    ASSERT_EQ(windows.size(), 12u);

    const std::vector<Tag> tags = start_tags(QString::fromUtf8(read_file(QStringLiteral("report/index.html"))));
    std::map<std::string, const Tag *> rows;
    for (const Tag &t : tags)
        if (t.name == QLatin1String("tr") && has_class(t, "setting"))
            rows[t.attributes.at(QStringLiteral("data-setting")).toStdString()] = &t;
    ASSERT_EQ(rows.size(), windows.size());
    int without_window = 0;
    for (const auto &[name, w] : windows) {
        SCOPED_TRACE(name);
        ASSERT_EQ(rows.count(name), 1u);
        const auto &a = rows.at(name)->attributes;
        EXPECT_EQ(a.at(QStringLiteral("data-value")).toLongLong(), number(w, "value"));
        EXPECT_EQ(has_class(*rows.at(name), "wrong"), w.value(QStringLiteral("judged_wrong")).toBool());
        if (w.value(QStringLiteral("low")).isNull()) {
            ++without_window;
            EXPECT_EQ(a.count(QStringLiteral("data-low")), 0u);
            EXPECT_EQ(a.count(QStringLiteral("data-high")), 0u);
        } else {
            EXPECT_EQ(a.at(QStringLiteral("data-low")).toLongLong(), number(w, "low"));
            EXPECT_EQ(a.at(QStringLiteral("data-high")).toLongLong(), number(w, "high"));
        }
    }
    EXPECT_GT(without_window, 0);
    EXPECT_LT(without_window, 12);  // the NG hold has one

    // Without --tune the page has no windows.
    const ToolRun plain = run_tool({QStringLiteral("--report"), QStringLiteral("plain"), video});
    ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
    EXPECT_FALSE(read_file(QStringLiteral("plain/index.html")).contains("id=\"windows\""));
}

// The table a tune prints on a terminal: every line within the terminal's width, a row per
// setting, and a line that says what the marks mean.
TEST_F(TuneTest, TableOnATerminalFitsItsWidthAndExplainsItsMarks)
{
    write_file(QStringLiteral("expected.txt"), "OK\nNG\nOK\nNG\n");
    // Judged wrong at the NG hold in force, so the table shows each kind of mark.
    const TerminalRun run = run_on_terminal({QStringLiteral("--set"), QStringLiteral("ng_hold=5000"),
                                             QStringLiteral("--expect"), QStringLiteral("expected.txt"),
                                             QStringLiteral("--tune"), video},
                                            80);
    EXPECT_EQ(run.status, 1);  // parts judged otherwise than expected
    const QByteArray &shown = run.shown;
    int headers = 0, rows = 0, legends = 0, judged_wrong = 0;
    for (QByteArray line : shown.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);  // the terminal's own end of line
        line = line.mid(line.lastIndexOf('\r') + 1);  // what the terminal shows of the line
        if (!line.startsWith("camera-check-replay: ")) {  // a message, not the table or the progress
            EXPECT_LE(line.size(), 80) << line.toStdString();
        }
        headers += line.startsWith("setting ");
        if (line.startsWith("marks: ")) {
            ++legends;
            for (const char *mark : {"#", ".", "|", "!", "x"})
                EXPECT_TRUE(line.contains(QByteArray(" ") + mark + " ")) << mark;
        }
        if (line.contains('[') && line.contains(']')) {
            ++rows;
            judged_wrong += line.endsWith("] x");
        }
    }
    EXPECT_EQ(headers, 1) << shown.toStdString();
    EXPECT_EQ(rows, 12) << shown.toStdString();
    EXPECT_EQ(legends, 1) << shown.toStdString();
    EXPECT_GT(judged_wrong, 0) << shown.toStdString();
}

// Wide numbers (an NG hold far outside its range) widen their columns; the bar takes what the
// width leaves, within 10 to 40 marks.
TEST(TuneTable, TheBarTakesTheWidthTheColumnsLeave)
{
    std::vector<TuneWindow> windows;
    for (const Tunable &t : tunables())
        windows.push_back({t, t.low, t.low, t.high, true, true, t.low, t.high});
    windows.back().value = windows.back().range_high = 2147483647;
    windows.back().found = windows.back().keeps = false;
    const struct {
        int columns;
        int bar;  // 0: whatever fills the width
    } cases[] = {{80, 0}, {132, 40}, {40, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.columns);
        const QList<QByteArray> lines = QByteArray::fromStdString(tune_table(windows, c.columns)).split('\n');
        ASSERT_EQ(lines.size(), 15);  // header, 12 rows, legend, nothing after the last newline
        int widest = 0;
        for (const QByteArray &line : lines) {
            widest = std::max(widest, int(line.size()));
            if (!line.contains('['))
                continue;
            const int bar = line.indexOf(']') - line.indexOf('[') - 1;
            if (c.bar) {
                EXPECT_EQ(bar, c.bar) << line.toStdString();
            } else {
                EXPECT_GT(bar, 10) << line.toStdString();
                EXPECT_LT(bar, 40) << line.toStdString();
            }
        }
        if (!c.bar) {
            EXPECT_EQ(widest, c.columns);  // the row with a flag fills the line
        } else if (c.columns > 80) {
            EXPECT_LT(widest, c.columns);
        }
        EXPECT_TRUE(lines[12].endsWith(" x")) << lines[12].toStdString();
        EXPECT_TRUE(lines[12].contains(" - ")) << "no window: no ends";
    }
}

TEST_F(TuneTest, RefusesBadSettingsAndExpectations)
{
    write_file(QStringLiteral("bad.txt"), "OK\nmaybe\n");
    const std::vector<QStringList> bad = {
        {QStringLiteral("--set"), QStringLiteral("no_such_value=1")},
        {QStringLiteral("--set"), QStringLiteral("ng_hold")},
        {QStringLiteral("--set"), QStringLiteral("ng_hold=")},
        {QStringLiteral("--set"), QStringLiteral("ng_hold=abc")},
        {QStringLiteral("--set"), QStringLiteral("ng_hold=1.5")},
        {QStringLiteral("--set"), QStringLiteral("ng_hold=+5")},
        {QStringLiteral("--set"), QStringLiteral("ng_hold=2147483648")},
        {QStringLiteral("--set"), QStringLiteral("NG_HOLD=5")},
        {QStringLiteral("--expect"), QStringLiteral("bad.txt")},
        {QStringLiteral("--expect"), QStringLiteral("missing.txt")},
    };
    std::vector<Job> jobs;
    for (const QStringList &args : bad)
        jobs.push_back({args + QStringList{video}, QString()});
    const std::vector<ToolRun> runs = run_tools(jobs);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(bad[i].join(QLatin1Char(' ')).toStdString());
        EXPECT_EQ(runs[i].status, 2);
        EXPECT_TRUE(runs[i].out.isEmpty());
        if (bad[i].first() == QLatin1String("--set") && !bad[i][1].contains(QLatin1String("ng_hold="))) {
            EXPECT_TRUE(runs[i].err.contains("check_left, check_right") && runs[i].err.contains("ng_hold"))
                << runs[i].err.toStdString();
        }
    }
    // The extremes of an int are values like any other.
    const ToolRun low = run_tool({QStringLiteral("--set"), QStringLiteral("start_threshold=-2147483648"), video});
    EXPECT_EQ(low.status, 0) << low.err.toStdString();

    // Bytes a reader cannot see are named in the message.
    const struct {
        QByteArray text;
        const char *says;
    } unseen[] = {
        {"\xEF\xBB\xBFOK\nNG\n", "expected.txt:1: begins with a byte-order mark (bytes EF BB BF)"},
        {QByteArray("OK\nN\0G\n", 6), "expected.txt:2: OK or NG expected, not \"N\\x00G\""},
    };
    for (const auto &c : unseen) {
        SCOPED_TRACE(c.says);
        write_file(QStringLiteral("expected.txt"), c.text);
        const ToolRun r = run_tool({QStringLiteral("--expect"), QStringLiteral("expected.txt"), video});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
    }
}

// A start region at the ends of an int (as --set allows) is tuned like any other.
TEST_F(TuneTest, TunesAStartRegionAtTheEndsOfAnInt)
{
    const ToolRun r = run_tool({QStringLiteral("--set"), QStringLiteral("start_left=-2147483648"), QStringLiteral("--set"),
                                QStringLiteral("start_right=2147483647"), QStringLiteral("--set"),
                                QStringLiteral("start_top=-2147483648"), QStringLiteral("--set"),
                                QStringLiteral("start_bottom=2147483647"), QStringLiteral("--tune"), video});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(windows_of(r).size(), 12u);
}

// A tune whose pictures would outgrow the memory it may have says so and stops; the replay
// itself still judges the whole footage.
TEST_F(TuneTest, RefusesToOutgrowTheMemoryItMayUse)
{
#if TUNE_UNDER_ASAN
    GTEST_SKIP() << "the sanitizer's shadow memory does not fit under a data limit";
#endif
    // 300 MB of data for the whole process: enough for the replay, too little for a tune
    // that leaves a reserve for its threads.
    const ToolRun r = run_tool({QStringLiteral("-c"), QStringLiteral("ulimit -d 300000 && exec \"$0\" --tune line.avi"),
                                replay_tool()},
                               QString(), QStringLiteral("/bin/sh"));
    EXPECT_EQ(r.status, 5) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("outgrow the memory it may use")) << r.err.toStdString();
    // Said at the frame the budget was crossed, not only once the footage is over.
    EXPECT_TRUE(r.err.contains("; the replay goes on for its verdicts")) << r.err.toStdString();
    EXPECT_EQ(r.verdicts(), "OK NG OK NG");
    EXPECT_TRUE(r.events("window").empty());
}
#endif

} // namespace
