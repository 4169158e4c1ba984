// camera-check-replay on footage of the simulated line, run as the built tool, and checked
// against the line's own sequence and against the station driven frame by frame in this process.
#include "support/replay_run.h"
#include "harness/scripted_camera.h"
#include "support/station_fixture.h"

#include "core/master_file.h"
#include "core/session_format.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QStringList>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <vector>

namespace {

// The line's default passage: 15 frames in, 135 at rest, 15 out, 30 of gap.
constexpr long long frames_per_part = 195;
constexpr long long rest_begins = 15, rest_ends = 150;

// Plays a recorded file to the station as its camera; `before_frame` runs before frame k is
// handed over, `at_end` with the frame count once the file is over (the camera then closes).
class FootageCamera : public ScriptedCamera
{
public:
    explicit FootageCamera(QString path) : path_(QFile::encodeName(path).toStdString()) {}

    std::function<void(long long)> before_frame, at_end;

private:
    bool start() override { return file_.open(path_, cv::CAP_FFMPEG); }
    void stop() override { file_.release(); }
    bool next_frame(cv::OutputArray image) override
    {
        if (!file_.read(frame_)) {
            at_end(next_);
            close();
            return false;
        }
        before_frame(next_++);
        image.assign(frame_);
        return true;
    }

    std::string path_;
    cv::VideoCapture file_;
    cv::Mat frame_;
    long long next_ = 0;
};

class ReplayTest : public StationTest
{
protected:
    void SetUp() override
    {
        teach_station();
        StationTest::SetUp();
    }

    // The station on the same footage, frame by frame: opened and started as the replay
    // starts it, then `choices` made on the form, and every 100 ms tick of footage time run
    // before the first frame at or after it (tick m before frame k when m/10 <= k*den/num).
    std::vector<Verdict> drive_station(const QString &path, long long num, long long den,
                                       const std::function<void(Ui::MainWindow *)> &choices = {})
    {
        std::vector<Verdict> verdicts;
        FootageCamera camera(path);
        long long m = 1, last = -1;
        const auto ticks_through = [&](long long k) {
            for (; m * num <= 10 * k * den; ++m) {
                const int ok = ok_count, ng = ng_count;
                invoke("main1");
                if (ok_count != ok)
                    verdicts.push_back({"OK", last, m});
                if (ng_count != ng)
                    verdicts.push_back({"NG", last, m});
                invoke("update");
            }
        };
        camera.before_frame = [&](long long k) {
            if (k == 0) {
                click(ui->Start);
                if (choices)
                    choices(ui);
            }
            ticks_through(k);
            last = k;
        };
        camera.at_end = ticks_through;
        use_camera(&camera);
        window->show();
        click(ui->Open_camera);
        use_camera(nullptr);
        EXPECT_EQ(check_on, 1) << "Start was not clicked";
        return verdicts;
    }
};

void untick(QAbstractButton *box)
{
    if (box->isChecked())
        box->click();
}

TEST_F(ReplayTest, VerdictsFollowTheLineAndRepeatExactly)
{
    const SimulatedLine line({true, true, false, false, true});
    const long long frames = 5 * frames_per_part;
    record_video(QStringLiteral("line.avi"), line, frames);

    const Replay first = run_replay({QStringLiteral("--show-teach"), QStringLiteral("off"), QStringLiteral("line.avi")});
    ASSERT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_EQ(first.err, QByteArray());
    EXPECT_EQ(verdict_names(first.verdicts), "OK OK NG NG OK");
    for (size_t p = 0; p < first.verdicts.size(); ++p) {
        // Judged while part p is at rest; the tick follows the frame it reports.
        const Verdict &v = first.verdicts[p];
        SCOPED_TRACE(p);
        EXPECT_GE(v.frame, long(p) * frames_per_part + rest_begins);
        EXPECT_LT(v.frame, long(p) * frames_per_part + rest_ends);
        EXPECT_LT(v.frame * 10, v.tick * 30);
        EXPECT_LE(v.tick * 30, (v.frame + 1) * 10);
    }
    EXPECT_EQ(first.summary.value(QStringLiteral("frames")).toInt(), frames);
    EXPECT_EQ(first.summary.value(QStringLiteral("ok")).toInt(), 3);
    EXPECT_EQ(first.summary.value(QStringLiteral("ng")).toInt(), 2);
    EXPECT_EQ(first.summary.value(QStringLiteral("bad_frames")).toInt(), 0);
    const QJsonObject ms = first.summary.value(QStringLiteral("ms_per_frame")).toObject();
    EXPECT_GT(ms.value(QStringLiteral("median")).toDouble(), 0.0);
    EXPECT_LE(ms.value(QStringLiteral("median")).toDouble(), ms.value(QStringLiteral("p90")).toDouble());
    EXPECT_LE(ms.value(QStringLiteral("p90")).toDouble(), ms.value(QStringLiteral("max")).toDouble());

    const Replay second = run_replay({QStringLiteral("--show-teach"), QStringLiteral("off"), QStringLiteral("line.avi")});
    ASSERT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_EQ(second.verdict_lines, first.verdict_lines);
}

TEST_F(ReplayTest, LeavesConfigurationMasterImageAndCounterStoreAlone)
{
    record_video(QStringLiteral("line.avi"), SimulatedLine(), 3 * frames_per_part);
    {
        QSettings store(QStringLiteral("settingName"), QString());
        store.setValue(QStringLiteral("OK"), 7);
        store.setValue(QStringLiteral("NG"), 3);
    }
    const QString store_folder = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    const auto store_before = tree_state(store_folder);
    ASSERT_FALSE(store_before.empty());
    const FileState master_before = file_state(QStringLiteral("Master.txt"));
    const FileState find_before = file_state(QStringLiteral("find.png"));
    const QStringList work_before = QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    const Replay r = run_replay({QStringLiteral("--show-teach"), QStringLiteral("off"), QStringLiteral("line.avi")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // Counted from 0 in a store of its own: the 7 and 3 stored here play no part.
    EXPECT_EQ(verdict_names(r.verdicts), "OK OK NG");
    EXPECT_EQ(r.summary.value(QStringLiteral("ok")).toInt(), 2);
    EXPECT_EQ(r.summary.value(QStringLiteral("ng")).toInt(), 1);

    EXPECT_TRUE(file_state(QStringLiteral("Master.txt")) == master_before);
    EXPECT_TRUE(file_state(QStringLiteral("find.png")) == find_before);
    EXPECT_EQ(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot), work_before);
    EXPECT_TRUE(tree_state(store_folder) == store_before);
    QSettings store(QStringLiteral("settingName"), QString());
    EXPECT_EQ(store.value(QStringLiteral("OK")).toInt(), 7);
    EXPECT_EQ(store.value(QStringLiteral("NG")).toInt(), 3);
}

// Started where there is no runtime folder (a shell over ssh, CI), the replay leaves nothing
// behind in the temporary folder: the sound server's client used to leave a pulse-* folder there.
TEST_F(ReplayTest, WithoutARuntimeFolderLeavesNothingInTheTemporaryFolder)
{
    record_video(QStringLiteral("line.avi"), SimulatedLine(), frames_per_part);
    const QString tmp = QDir::currentPath() + QStringLiteral("/tmp");
    ASSERT_TRUE(QDir().mkpath(tmp));
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR"), tmpdir = qgetenv("TMPDIR");
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", QFile::encodeName(tmp).constData(), 1);
    const Replay r = run_replay({QStringLiteral("--show-teach"), QStringLiteral("off"), QStringLiteral("line.avi")});
    setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
    setenv("TMPDIR", tmpdir.constData(), 1);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(verdict_names(r.verdicts), "OK");
    EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// One way of running the replay: its options, the same choices made on the station's form,
// the frame rate both go by, and the verdicts the line must then get.
struct OptionCase {
    const char *name;
    QStringList args;
    std::function<void(Ui::MainWindow *)> choices;
    long long num, den;
    const char *expected;
    bool teach_hint = false;  // the teaching frame touches the searched picture: said once on stderr
};

void PrintTo(const OptionCase &c, std::ostream *os)
{
    *os << c.name;
}

class ReplayOptionTest : public ReplayTest, public ::testing::WithParamInterface<OptionCase>
{
};

TEST_P(ReplayOptionTest, MatchesTheStationDrivenFrameByFrame)
{
    const OptionCase &c = GetParam();
    record_video(QStringLiteral("line.avi"), SimulatedLine(), 3 * frames_per_part);

    const Replay r = run_replay(c.args + QStringList{QStringLiteral("line.avi")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const std::vector<Verdict> station = drive_station(QStringLiteral("line.avi"), c.num, c.den, c.choices);
    EXPECT_EQ(r.verdicts, station);
    EXPECT_EQ(verdict_names(r.verdicts), c.expected);
    EXPECT_EQ(r.summary.value(QStringLiteral("ok")).toInt(), ok_count);
    EXPECT_EQ(r.summary.value(QStringLiteral("ng")).toInt(), ng_count);
    EXPECT_EQ(r.err.count("use --show-teach off"), c.teach_hint ? 1 : 0) << r.err.toStdString();
}

const QString off = QStringLiteral("off");

INSTANTIATE_TEST_SUITE_P(
    Options, ReplayOptionTest,
    ::testing::Values(
        // As the station starts: Show_Teach ticked with the check region chosen, its red frame
        // drawn on the outermost searched pixels.
        OptionCase{"as_started", {}, {}, 30, 1, "OK OK NG", true},
        OptionCase{"teach_off", {QStringLiteral("--show-teach"), off},
                   [](Ui::MainWindow *ui) { untick(ui->is_teaching); }, 30, 1, "OK OK NG"},
        // Ticks fall between other frames at 29.97 frames a second.
        OptionCase{"teach_off_at_29_97", {QStringLiteral("--show-teach"), off, QStringLiteral("--fps"), QStringLiteral("29.97")},
                   [](Ui::MainWindow *ui) { untick(ui->is_teaching); }, 2997, 100, "OK OK NG"},
        OptionCase{"slow_footage", {QStringLiteral("--show-teach"), off, QStringLiteral("--fps"), QStringLiteral("12.5")},
                   [](Ui::MainWindow *ui) { untick(ui->is_teaching); }, 25, 2, "OK OK NG"},
        // The start region's orange frame lies far from the check region.
        OptionCase{"start_frame", {QStringLiteral("--teach-choice"), QStringLiteral("start")},
                   [](Ui::MainWindow *ui) { ui->radio_start->click(); }, 30, 1, "OK OK NG"},
        OptionCase{"master_frame", {QStringLiteral("--show-teach"), QStringLiteral("on"), QStringLiteral("--teach-choice"), QStringLiteral("master")},
                   [](Ui::MainWindow *ui) { ui->radio_mau->click(); }, 30, 1, "OK OK NG", true},
        // No search, or no mask: the channels never move and nothing is judged.
        OptionCase{"check_off", {QStringLiteral("--show-teach"), off, QStringLiteral("--show-check"), off},
                   [](Ui::MainWindow *ui) { untick(ui->is_teaching); untick(ui->ischeck); }, 30, 1, ""},
        // The teaching frame drawn, but nothing searched: nothing to say of it.
        OptionCase{"check_off_teach_on", {QStringLiteral("--show-check"), off},
                   [](Ui::MainWindow *ui) { untick(ui->ischeck); }, 30, 1, ""},
        OptionCase{"filter_off", {QStringLiteral("--filter"), off},
                   [](Ui::MainWindow *ui) { untick(ui->radio_filter_2); }, 30, 1, ""}),
    [](const ::testing::TestParamInfo<OptionCase> &info) { return std::string(info.param.name); });

TEST_F(ReplayTest, LastTicksRunThroughTheEndOfTheFootage)
{
    const SimulatedLine line({true, false});
    record_video(QStringLiteral("line.avi"), line, 2 * frames_per_part);
    const std::vector<Verdict> station = drive_station(QStringLiteral("line.avi"), 30, 1,
                                                       [](Ui::MainWindow *ui) { untick(ui->is_teaching); });
    ASSERT_EQ(verdict_names(station), "OK NG");
    // Footage cut just before, exactly at and just after the NG tick's time: at 30 frames a
    // second tick m falls on frame 3m, so with K + 1 frames the final ticks must count it.
    const long long k = station[1].frame;
    for (const long long frames : {k, k + 1, k + 2}) {
        SCOPED_TRACE(frames);
        const QString cut = QStringLiteral("cut_%1.avi").arg(frames);
        record_video(cut, line, frames);
        const Replay r = run_replay({QStringLiteral("--show-teach"), off, cut});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        std::vector<Verdict> expected;
        for (const Verdict &v : station)
            if (v.tick * 30 <= 10 * frames)
                expected.push_back(v);
        EXPECT_EQ(r.verdicts, expected);
        EXPECT_EQ(r.verdicts.size(), frames == k ? 1u : 2u);
        EXPECT_EQ(r.summary.value(QStringLiteral("frames")).toInt(), frames);
    }
}

TEST_F(ReplayTest, ReadsNumberedImagesFromAFolderOrAPattern)
{
    const SimulatedLine line({true, false});
    const long long frames = 2 * frames_per_part;
    record_images(QStringLiteral("from0"), line, frames);
    // The same pictures numbered from 100.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("from100")));
    for (long long k = 0; k < frames; ++k)
        ASSERT_TRUE(QFile::copy(QStringLiteral("from0/frame_%1.png").arg(k, 4, 10, QLatin1Char('0')),
                                QStringLiteral("from100/frame_%1.png").arg(k + 100, 4, 10, QLatin1Char('0'))));
    QFile(QStringLiteral("from0/notes.txt")).open(QIODevice::WriteOnly);  // not an image: ignored

    QByteArray reference;
    for (const QString &input : {QStringLiteral("from0"), QStringLiteral("from0/"),
                                 QStringLiteral("from0/frame_%04d.png"), QStringLiteral("from100")}) {
        SCOPED_TRACE(input.toStdString());
        const Replay r = run_replay({QStringLiteral("--show-teach"), off, input});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(verdict_names(r.verdicts), "OK NG");
        EXPECT_EQ(r.summary.value(QStringLiteral("frames")).toInt(), frames);
        // Images carry no rate: 30 frames a second, as the line was rendered.
        for (const Verdict &v : r.verdicts)
            EXPECT_LE(v.tick * 30, (v.frame + 1) * 10);
        if (reference.isEmpty())
            reference = r.verdict_lines;
        EXPECT_EQ(r.verdict_lines, reference);
    }
}

void copy_folder(const QString &from, const QString &to)
{
    ASSERT_TRUE(QDir().mkpath(to));
    for (const QString &name : QDir(from).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name));
}

QByteArray image_name(const QString &folder, long long k)
{
    return QFile::encodeName(folder + QStringLiteral("/frame_%1.png").arg(k, 4, 10, QLatin1Char('0')));
}

TEST_F(ReplayTest, SkipsFramesThatDoNotDecode)
{
    const SimulatedLine line({true, false});
    const long long frames = 2 * frames_per_part;
    record_images(QStringLiteral("clean"), line, frames);
    const Replay clean = run_replay({QStringLiteral("--show-teach"), off, QStringLiteral("clean")});
    ASSERT_EQ(clean.status, 0) << clean.err.toStdString();
    ASSERT_EQ(verdict_names(clean.verdicts), "OK NG");

    // Damaged files keep their place in the sequence: one in the first gap, where the empty
    // station has nothing to judge, and the very last one.
    copy_folder(QStringLiteral("clean"), QStringLiteral("broken"));
    const long long in_gap = frames_per_part - 15, last = frames - 1;
    for (const long long k : {in_gap, last})
        ASSERT_EQ(::truncate(image_name(QStringLiteral("broken"), k).constData(), 100), 0);
    const Replay broken = run_replay({QStringLiteral("--show-teach"), off, QStringLiteral("broken")});
    ASSERT_EQ(broken.status, 0) << broken.err.toStdString();
    EXPECT_EQ(broken.summary.value(QStringLiteral("frames")).toInt(), frames);
    EXPECT_EQ(broken.summary.value(QStringLiteral("bad_frames")).toInt(), 2);
    EXPECT_EQ(broken.verdict_lines, clean.verdict_lines);
    EXPECT_TRUE(broken.err.contains("frame " + QByteArray::number(in_gap) + " does not decode")) << broken.err.toStdString();
    EXPECT_TRUE(broken.err.contains("frame " + QByteArray::number(last) + " does not decode")) << broken.err.toStdString();
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
    // Its own lines only: not libpng's about each damaged file (the sanitizers' build leaves
    // stderr open to the libraries, where its reports go).
    EXPECT_EQ(broken.err.count('\n'), 2) << broken.err.toStdString();
#endif

    // A file that is no image at all ends OpenCV's sequence: the replay says so and stops.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("ends")));
    for (long long k = 0; k < 10; ++k)
        ASSERT_TRUE(QFile::copy(QString::fromLocal8Bit(image_name(QStringLiteral("clean"), k)),
                                QString::fromLocal8Bit(image_name(QStringLiteral("ends"), k))));
    write_file(QString::fromLocal8Bit(image_name(QStringLiteral("ends"), 6)), "not a picture");
    const Replay ends = run_replay({QStringLiteral("ends")});
    ASSERT_EQ(ends.status, 0) << ends.err.toStdString();
    EXPECT_EQ(ends.summary.value(QStringLiteral("frames")).toInt(), 6);
    EXPECT_TRUE(ends.err.contains("ends after 6 frames")) << ends.err.toStdString();
    EXPECT_TRUE(ends.err.contains("4 numbered files after it are not replayed")) << ends.err.toStdString();
}

// Footage of `size` whose top-left 640 x 480 corner is the line.
void record_line_in_corner(const QString &path, const SimulatedLine &line, long long frames, cv::Size size)
{
    cv::VideoWriter writer(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, size);
    ASSERT_TRUE(writer.isOpened());
    writer.set(cv::VIDEOWRITER_PROP_QUALITY, 100);
    cv::Mat big;
    for (long long k = 0; k < frames; ++k) {
        render_line_within(line, k, size, cv::Point(), big);
        writer.write(big);
    }
}

// A 4K camera over the same line: the station reads only its regions in the corner, so the
// verdicts are exactly those of the 640 x 480 footage, frame for frame and tick for tick.
TEST_F(ReplayTest, LargeFootageWithTheLineInItsCornerGetsTheLinesVerdicts)
{
    // Short passages, and an NG hold of 20 frames instead of 100, keep the 4K footage small.
    ConfigValues config = default_config();
    config[NgHold] = 200;
    write_file(QString::fromLatin1(master_file_name), format_master_text(config).toUtf8());
    const SimulatedLine line({true, false}, LineTiming{5, 40, 5, 5});
    const long long frames = 2 * line.timing().frames_per_part();
    record_video(QStringLiteral("line.avi"), line, frames);
    record_line_in_corner(QStringLiteral("line4k.avi"), line, frames, cv::Size(3840, 2160));

    const Replay small = run_replay({QStringLiteral("--show-teach"), off, QStringLiteral("line.avi")});
    ASSERT_EQ(small.status, 0) << small.err.toStdString();
    ASSERT_EQ(verdict_names(small.verdicts), "OK NG");
    const Replay large = run_replay({QStringLiteral("--show-teach"), off, QStringLiteral("line4k.avi")});
    ASSERT_EQ(large.status, 0) << large.err.toStdString();
    EXPECT_EQ(large.verdict_lines, small.verdict_lines);
    EXPECT_EQ(large.summary.value(QStringLiteral("frames")).toInt(), frames);
    // As the station starts, with Show_Teach's red frame of the check region drawn and searched.
    const Replay framed = run_replay({QStringLiteral("line4k.avi")});
    ASSERT_EQ(framed.status, 0) << framed.err.toStdString();
    EXPECT_EQ(framed.verdict_lines, small.verdict_lines);
}

// The search-area rule through the tool: a check region of 5 by 5 pixels leaves the whole
// picture searched, which judges the line's parts as the taught region does; 6 wide or 6 high
// restricts the search to a region smaller than the master image, which is then never found.
TEST_F(ReplayTest, CheckRegionRestrictsTheSearchOnlyWhenWiderOrHigherThanFive)
{
    ConfigValues config = default_config();
    config[NgHold] = 200;  // NG after 20 frames: short passages suffice
    write_file(QString::fromLatin1(master_file_name), format_master_text(config).toUtf8());
    const SimulatedLine line({true, false}, LineTiming{5, 40, 5, 5});
    record_video(QStringLiteral("line.avi"), line, 2 * line.timing().frames_per_part());
    struct Case {
        const char *name;
        int right, bottom;  // the check region runs from (300, 141)
        const char *verdicts;
    };
    const Case cases[] = {
        {"as taught", 470, 300, "OK NG"},
        {"5 x 5 searches the whole picture", 305, 146, "OK NG"},
        {"6 x 2 is restricted", 306, 143, "NG NG"},
        {"2 x 6 is restricted", 302, 147, "NG NG"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Replay r = run_replay({QStringLiteral("--show-teach"), off, QStringLiteral("--set"),
                                     QStringLiteral("check_right=%1").arg(c.right), QStringLiteral("--set"),
                                     QStringLiteral("check_bottom=%1").arg(c.bottom), QStringLiteral("line.avi")});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(verdict_names(r.verdicts), c.verdicts);
    }
}

// A setting the replay refuses, with the status it exits with and what its one line says.
struct Refusal {
    const char *name;
    QStringList args;
    std::function<void()> prepare;  // in a fresh working folder, taught unless it says otherwise
    int status;
    const char *says;
};

TEST_F(ReplayTest, RefusesWhatItCannotReplayWithItsOwnStatus)
{
    record_video(QStringLiteral("line.avi"), SimulatedLine(), 10);
    const QString video = QDir::current().absoluteFilePath(QStringLiteral("line.avi"));
    const auto write = [](const char *name, const QByteArray &bytes) { write_file(QString::fromLatin1(name), bytes); };
    const std::vector<Refusal> refusals = {
        {"no video", {}, {}, 2, "no VIDEO"},
        {"two videos", {video, video}, {}, 2, "one VIDEO"},
        {"unknown option", {QStringLiteral("--speed"), QStringLiteral("2"), video}, {}, 2, "speed"},
        {"switch neither on nor off", {QStringLiteral("--filter"), QStringLiteral("yes"), video}, {}, 2, "on or off"},
        {"unknown teaching choice", {QStringLiteral("--teach-choice"), QStringLiteral("all"), video}, {}, 2, "check, master or start"},
        {"zero rate", {QStringLiteral("--fps"), QStringLiteral("0"), video}, {}, 2, "--fps"},
        {"rate not a number", {QStringLiteral("--fps"), QStringLiteral("fast"), video}, {}, 2, "--fps"},
        {"no such file", {QStringLiteral("missing.avi")}, {}, 3, "no such file"},
        {"not a video", {QStringLiteral("notes.avi")}, [&] { write("notes.avi", "hello, not a video\n"); }, 3, "notes.avi"},
        {"folder without images", {QStringLiteral("empty")}, [] { QDir().mkdir(QStringLiteral("empty")); }, 3, "no numbered images"},
        // A session that lost its session.json is damaged, not a one-frame video of its master image.
        {"session files without session.json", {QStringLiteral("session")}, [] {
             QDir().mkdir(QStringLiteral("session"));
             write_file(QStringLiteral("session/events.jsonl"), format_event("update", -1, 0));
             QFile::copy(QStringLiteral("find.png"), QStringLiteral("session/master-0001.png"));
         }, 3, "damaged session"},
        {"no Master.txt", {video}, [] { QFile::remove(QStringLiteral("Master.txt")); }, 4, "unreadable Master.txt"},
        {"Master.txt a folder", {video}, [] {
             QFile::remove(QStringLiteral("Master.txt"));
             QDir().mkdir(QStringLiteral("Master.txt"));
         }, 4, "unreadable Master.txt"},
    };
    // GStreamer's warnings on: probing a file that is no video then always talks on stderr,
    // as a failed probe does on its own now and then on a slow machine.
    qputenv("GST_DEBUG", "2");
    const QString home = QDir::currentPath();
    int n = 0;
    for (const Refusal &c : refusals) {
        SCOPED_TRACE(c.name);
        const QString folder = home + QStringLiteral("/case%1").arg(n++);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir::setCurrent(folder));
        teach_station();
        if (c.prepare)
            c.prepare();
        const auto before = tree_state(folder);
        const Replay r = run_replay(c.args, folder);
        ASSERT_TRUE(QDir::setCurrent(home));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, QByteArray());
        EXPECT_TRUE(r.err.startsWith("camera-check-replay: ")) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.toStdString();
        EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
        // Above all, a missing configuration is not replaced by the defaults.
        EXPECT_TRUE(tree_state(folder) == before);
    }

    const Replay help = run_replay({QStringLiteral("--help")}, QString(), false);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.contains("Usage: camera-check-replay"));
    // The help is wrapped to its width: the statuses read as one sentence.
    EXPECT_TRUE(help.out.simplified().contains(
        "Exit status: 0 done, 1 done with parts judged otherwise than --expect, 2 usage error"));
}

// SIGTERM or SIGINT ends a replay by that very signal, and its temporary folders go with it.
TEST_F(ReplayTest, ASignalEndsTheReplayAndItsTemporaryFoldersGoWithIt)
{
    record_video(QStringLiteral("line.avi"), SimulatedLine(), 8 * frames_per_part);
    const auto ours = [](const QString &folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).filter(QStringLiteral("camera-check"));
    };
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const QString tmp = QDir::current().absoluteFilePath(QStringLiteral("tmp-%1").arg(signal));
        ASSERT_TRUE(QDir().mkpath(tmp));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), tmp);
        p.setProcessEnvironment(env);
        p.start(replay_binary, {QStringLiteral("--show-teach"), off, QStringLiteral("line.avi")});
        ASSERT_TRUE(p.waitForStarted(10000));
        // The first verdict: the station is at work in its own folder by then.
        QByteArray out;
        while (!out.contains("\"verdict\"") && p.waitForReadyRead(60000))
            out += p.readAllStandardOutput();
        ASSERT_TRUE(out.contains("\"verdict\"")) << p.readAllStandardError().toStdString();
        ASSERT_EQ(p.state(), QProcess::Running);
        EXPECT_FALSE(ours(tmp).isEmpty());
        ASSERT_EQ(::kill(static_cast<pid_t>(p.processId()), signal), 0);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
        EXPECT_TRUE(ours(tmp).isEmpty()) << ours(tmp).join(QLatin1Char(' ')).toStdString();
    }
}

// Paths are bytes in the local 8-bit encoding: a name that is no valid UTF-8 is used and shown
// as it is, never as U+FFFD.
TEST_F(ReplayTest, PathsThatAreNoValidTextAreUsedAndNamedByTheirBytes)
{
    record_video(QStringLiteral("line.avi"), SimulatedLine({true, false}), 2 * frames_per_part);
    namespace fs = std::filesystem;
    const std::string here = QFile::encodeName(QDir::currentPath()).toStdString();
    const std::string station = here + "/station\xE9";
    ASSERT_TRUE(fs::create_directory(station));
    for (const char *name : {"Master.txt", "find.png"})
        fs::copy_file(here + "/" + name, station + "/" + name);
    fs::copy_file(here + "/line.avi", station + "/line\xE9.avi");
    write_file(QStringLiteral("expected.txt"), "OK\nNG\n");
    fs::copy_file(here + "/expected.txt", station + "/expected\xE9.txt");
    const std::string tool = QFile::encodeName(replay_binary).toStdString();
    const auto run = [&](const std::string &args) {
        const std::string command = "cd '" + station + "' && '" + tool + "' " + args + " >out.txt 2>err.txt";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const auto said = [&] {
        std::ifstream err(station + "/err.txt");
        return std::string((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(run("--show-teach off --expect 'expected\xE9.txt' --report 'report\xE9' 'line\xE9.avi'"), 0) << said();
    EXPECT_TRUE(fs::is_regular_file(station + "/report\xE9/index.html"));
    EXPECT_EQ(run("'missing\xE9.avi'"), 3);
    EXPECT_NE(said().find(station + "/missing\xE9.avi"), std::string::npos) << said();
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
// Under an address-space limit (ulimit -v), a frame whose pictures do not fit ends the replay
// with its own line and status, not an abort. (The sanitizers reserve more address space than
// any such limit leaves.)
TEST_F(ReplayTest, RunningOutOfMemoryEndsWithItsOwnLineAndStatus)
{
    // One frame of 12000 x 12000: 432 MB as B, G, R, several times that once filtered, converted
    // and shown; the process itself starts in well under the limit.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("huge")));
    cv::Mat frame(12000, 12000, CV_8UC3, cv::Scalar(200, 200, 200));
    frame(cv::Rect(100, 100, 60, 60)).setTo(cv::Scalar(0, 0, 0));
    ASSERT_TRUE(cv::imwrite("huge/frame_0000.png", frame, {cv::IMWRITE_PNG_COMPRESSION, 1}));
    frame.release();
    const std::string command = "ulimit -v 1500000 && exec '" + QFile::encodeName(replay_binary).toStdString()
                                + "' --show-teach off huge >out.txt 2>err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    const QByteArray err = read_file(QStringLiteral("err.txt"));
    EXPECT_EQ(WEXITSTATUS(status), 5) << err.toStdString();
    EXPECT_EQ(err, "camera-check-replay: out of memory\n");
}
#endif

TEST_F(ReplayTest, ShowsProgressOnATerminal)
{
    // Long enough to take well over a second to replay on any machine.
    record_video(QStringLiteral("line.avi"), SimulatedLine(), 8 * frames_per_part);
    const TerminalRun run = run_on_terminal({QStringLiteral("--show-teach"), off, QStringLiteral("line.avi")});
    EXPECT_EQ(run.status, 0);
    const QByteArray &shown = run.shown;
    EXPECT_TRUE(shown.contains("frame ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("frame 1560/1560")) << shown.toStdString();
    // The verdicts stay on stdout, apart from the progress.
    EXPECT_FALSE(shown.contains("verdict"));
    EXPECT_TRUE(run.out.contains("\"event\":\"summary\""));
}

} // namespace
