// Sessions recorded by the recorder attached to the station's window on the simulated line,
// with operator actions made through the real widgets, then replayed by the built
// camera-check-replay: the replay must count exactly what the station counted, after the same
// frames, and say how far a damaged session is exact.
#include "support/recorder_fixture.h"
#include "support/chromium.h"
#include "support/html_tags.h"
#include "support/station_fixture.h"
#include "support/tune_run.h"

#include "core/master_file.h"
#include "core/session_format.h"
#include "tools/report/report_html.h"
#include "tools/session/session_recorder.h"
#include "tools/session/session_writer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QAbstractButton>
#include <QMouseEvent>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <map>
#include <csignal>
#include <cstring>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

namespace {

const QString replay_binary = QStringLiteral(REPLAY_TOOL);
const QString record_binary = QStringLiteral(RECORD_TOOL);

struct Verdict {
    std::string verdict;
    long long frame;
    bool operator==(const Verdict &o) const { return verdict == o.verdict && frame == o.frame; }
};

void PrintTo(const Verdict &v, std::ostream *os)
{
    *os << v.verdict << "@" << v.frame;
}

struct Replay {
    int status = -1;
    std::vector<Verdict> verdicts;
    QJsonObject summary;
    QByteArray out, err;

    // The verdict and summary lines of a replay's output.
    static Replay parse(const QByteArray &out);
};

Replay replay(const QString &session, QStringList options = {})
{
    QProcess p;
    p.start(replay_binary, options << session);
    p.waitForFinished(120000);
    Replay r = Replay::parse(p.readAllStandardOutput());
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError();
    return r;
}

Replay Replay::parse(const QByteArray &out)
{
    Replay r;
    r.out = out;
    for (const QByteArray &line : r.out.split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value(QStringLiteral("event")) == QLatin1String("verdict"))
            r.verdicts.push_back({o.value(QStringLiteral("verdict")).toString().toStdString(),
                                  o.value(QStringLiteral("frame")).toVariant().toLongLong()});
        else if (o.value(QStringLiteral("event")) == QLatin1String("summary"))
            r.summary = o;
    }
    return r;
}

bool same_frame(const cv::Mat &a, const cv::Mat &b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

void copy_folder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QFileInfo &f : QDir(from).entryInfoList(QDir::Files))
        QFile::copy(f.filePath(), to + QLatin1Char('/') + f.fileName());
}

// The station with a recorder attached, as camera-check-record builds it, on a driven line.
class SessionTest : public StationTest
{
protected:
    void SetUp() override
    {
        write_short_hold_configuration();
        StationTest::SetUp();
        folder = QDir::current().absoluteFilePath(QStringLiteral("session"));
        QDir().mkpath(folder);
        ASSERT_NO_FATAL_FAILURE(attach_recorder(*window, line_camera, folder, nullptr, recorder, recording));
    }

    void TearDown() override
    {
        if (recorder)
            recorder->close();
        StationTest::TearDown();
    }

    // One 100 ms period as the timers deliver it, so the recorder sees it too.
    void timer_tick()
    {
        const int ok = ok_count, ng = ng_count;
        QMetaObject::invokeMethod(main1_timer, "timeout", Qt::DirectConnection);
        if (ok_count > ok)
            live.push_back({"OK", recorder->frames_read() - 1});
        else if (ng_count > ng)
            live.push_back({"NG", recorder->frames_read() - 1});
        QMetaObject::invokeMethod(update_timer, "timeout", Qt::DirectConnection);
    }

    // Runs the line with a tick every third frame (30 fps, 10 ticks a second); `action(n)`
    // before line frame n. Ends when `action` closes the camera. The writer is given time to
    // keep up, as a disk that does would, while `wait_for_writer`.
    void run_line(const std::function<void(long long)> &action)
    {
        line_camera.before_frame = [this, action](long long n) {
            while (wait_for_writer && recorder->writer().queued_frames() > 4)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            delivered.push_back(n);
            if (n % 3 == 0)
                timer_tick();
            action(n);
            if (!line_camera.isOpened())
                delivered.pop_back();
        };
        click(ui->Open_camera);
    }

    void teach_master(const QRect &region)
    {
        if (!ui->radio_mau->isChecked())
            click(ui->radio_mau);
        drag_on_label(region.left(), region.top(), region.right() + 1, region.bottom() + 1);
        timer_tick();  // update() takes the dragged rectangle
        click(ui->Capture_pic);
    }

    // The master taught on the first part at rest, its region no longer drawn, checking on;
    // `more(n)` for the operator's other actions, and the camera closed before line frame `last`.
    void record_checked_line(long long last, const std::function<void(long long)> &more)
    {
        run_line([&](long long n) {
            if (n == 20) {
                teach_master(default_master_region());
                click(ui->is_teaching);
            }
            if (n == 30)
                click(ui->Start);
            more(n);
            if (n == last)
                click(ui->Open_camera);
        });
        recorder->close();
    }

    // Every frame of frames.mkv is the frame the capture loop read, byte for byte.
    void expect_lossless(long long frames)
    {
        cv::VideoCapture video(QFile::encodeName(folder + QStringLiteral("/frames.mkv")).toStdString(),
                               cv::CAP_FFMPEG);
        ASSERT_TRUE(video.isOpened());
        cv::Mat recorded, read;
        long long k = 0;
        for (; video.read(recorded); ++k) {
            ASSERT_LT(k, static_cast<long long>(delivered.size()));
            line_camera.line().render(delivered[size_t(k)], read);
            ASSERT_TRUE(same_frame(recorded, read)) << "frame " << k;
        }
        EXPECT_EQ(k, frames);
    }

    SessionInfo session_info()
    {
        SessionInfo info;
        std::string error;
        EXPECT_TRUE(parse_session_info(read_file(folder + QStringLiteral("/session.json")), info, error)) << error;
        return info;
    }

    QString folder;
    // 65 frames a part: 5 sliding in, 45 at rest, 5 out, 10 of gap; OK, OK, NG, OK, OK, NG, ...
    SimCamera line_camera{SimulatedLine({true, true, false}, LineTiming{5, 45, 5, 10}), SimCamera::Pacing::Driven};
    std::unique_ptr<SessionRecorder> recorder;
    std::unique_ptr<RecordingCamera> recording;
    std::vector<Verdict> live;        // what the station counted, after which frame
    std::vector<long long> delivered;  // line frame of each frame the station read
    bool wait_for_writer = true;
};

TEST_F(SessionTest, EveryRecordedOperatorActionReplaysToTheCountsTheStationAdded)
{
    const QRect master = default_master_region();
    run_line([&](long long n) {
        switch (n) {
        case 20:  // an OK part at rest: teach its mark, stop drawing the region
            teach_master(master);
            click(ui->is_teaching);
            break;
        case 30: click(ui->Start); break;
        case 80: ui->VAL1->setValue(250); break;   // a slider moved mid-part...
        case 100: ui->VAL1->setValue(130); break;  // ...and back while the part is still there
        case 150: click(ui->Start); break;         // Stop Check mid-part (the NG part)...
        case 156: click(ui->Start); break;         // ...and on again after a tick: counted again
        case 200: click(ui->RST_cnt); break;
        case 210: teach_master(master.translated(4, 0)); break;  // a re-teach, shifted
        case 230:
            ui->wait_ok->setValue(100);
            click(ui->config_save);
            break;
        case 280: click(ui->Open_camera); break;  // closed mid-part...
        default: break;
        }
    });
    for (int i = 0; i < 5; ++i)  // ...ticks while it is closed...
        timer_tick();
    run_line([&](long long n) {  // ...and opened again: the line starts from its frame 0
        if (n == 10) {
            const QPoint on_picture = ui->label_2->pos() + QPoint(250, 200);
            QMouseEvent press(QEvent::MouseButtonDblClick, on_picture, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window.get(), &press);  // a stray double click...
        }
        if (n == 15)
            click(ui->Capture_pic);  // ...ended by Capture Save
        if (n == 195)
            click(ui->Open_camera);
    });
    recorder->close();

    ASSERT_GE(live.size(), 4u);
    int live_ok = 0, live_ng = 0;
    for (const Verdict &v : live)
        (v.verdict == "OK" ? live_ok : live_ng) += 1;
    EXPECT_GT(live_ok, 0);
    EXPECT_GT(live_ng, 0);

    const SessionInfo info = session_info();
    EXPECT_TRUE(info.closed_cleanly);
    EXPECT_EQ(info.frames_dropped, 0);
    EXPECT_EQ(info.frames_written, static_cast<long long>(delivered.size()));
    EXPECT_EQ(info.frame_width, SimulatedLine::width);

    const Replay r = replay(folder);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.verdicts, live);
    EXPECT_EQ(r.summary.value(QStringLiteral("ok")).toInt(), live_ok);
    EXPECT_EQ(r.summary.value(QStringLiteral("ng")).toInt(), live_ng);
    EXPECT_TRUE(r.summary.value(QStringLiteral("exact")).toBool()) << r.summary.value(QStringLiteral("reason")).toString().toStdString();
    EXPECT_EQ(r.summary.value(QStringLiteral("frames")).toVariant().toLongLong(),
              static_cast<long long>(delivered.size()));
    expect_lossless(static_cast<long long>(delivered.size()));

    // Two replays print the same verdicts; a replay writes nothing into the session.
    const QStringList files = QDir(folder).entryList(QDir::Files);
    EXPECT_TRUE(files.contains(QStringLiteral("master-0002.png"))) << files.join(' ').toStdString();
    const QByteArray events = read_file(folder + QStringLiteral("/events.jsonl"));
    EXPECT_EQ(replay(folder).verdicts, r.verdicts);
    EXPECT_EQ(read_file(folder + QStringLiteral("/events.jsonl")), events);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), files);
}

// Sessions written with each codec the recorder uses or used before: today's for small and for
// large frames, and OpenCV's HuffYUV and FFV1 of the sessions recorded earlier. Each holds every frame exactly and
// replays to the verdicts the station counted.
class SessionCodecTest : public SessionTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P(SessionCodecTest, FramesComeBackExactAndTheSessionReplaysToTheLiveVerdicts)
{
    const LosslessCodec *codec = lossless_codec_named(GetParam());
    ASSERT_NE(codec, nullptr);
    ASSERT_TRUE(has_encoder(*codec));
    recorder->writer().use_codec(*codec);
    record_checked_line(3 * 65, [](long long) {});
    ASSERT_GE(live.size(), 2u);
    EXPECT_EQ(session_info().codec.toStdString(), codec->encoder);
    const Replay r = replay(folder);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.verdicts, live);
    EXPECT_TRUE(r.summary.value(QStringLiteral("exact")).toBool())
        << r.summary.value(QStringLiteral("reason")).toString().toStdString();
    expect_lossless(static_cast<long long>(delivered.size()));
}

INSTANTIATE_TEST_SUITE_P(Codecs, SessionCodecTest,
                         ::testing::Values(lossless_codec_for(cv::Size(640, 480)).label.c_str(),
                                           lossless_codec_for(cv::Size(1280, 720)).label.c_str(), "HuffYUV (OpenCV)",
                                           "FFV1 (OpenCV)"));

// A short session on which the holds decide: a master taught on the first part, the check on,
// and at frame 230 the operator's own change of the OK hold, saved.
class SessionOptionsTest : public SessionTest
{
protected:
    void record_short_session()
    {
        record_checked_line(400, [&](long long n) {
            if (n == 230) {
                ui->wait_ok->setValue(60);
                click(ui->config_save);
            }
        });
    }
};

TEST_F(SessionOptionsTest, ReportOnASessionHasACardPerVerdictLineAndNamesTheSession)
{
    record_short_session();
    ASSERT_GE(live.size(), 4u);
    const Replay r = replay(folder, {QStringLiteral("--report"), QStringLiteral("report")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.verdicts, live);
    EXPECT_TRUE(r.summary.value(QStringLiteral("exact")).toBool());

    const QString html = QString::fromUtf8(read_file(QStringLiteral("report/index.html")));
    const std::vector<Tag> tags = start_tags(html);
    std::vector<Verdict> cards;
    QStringList card_times;
    for (const Tag &t : tags)
        if (has_class(t, "part")) {
            cards.push_back({t.attributes.at(QStringLiteral("data-verdict")).toStdString(),
                             t.attributes.at(QStringLiteral("data-frame")).toLongLong()});
            card_times << t.attributes.at(QStringLiteral("data-time"));
        }
    EXPECT_EQ(cards, r.verdicts);
    // A card gives the session's own time, as its verdict line does.
    QStringList line_times;
    for (const QByteArray &line : r.out.split('\n'))
        if (line.contains("\"event\":\"verdict\""))
            line_times << QString::fromLatin1(line.mid(line.indexOf("\"time\":") + 7).chopped(1));
    EXPECT_EQ(card_times, line_times);
    EXPECT_TRUE(html.contains(QStringLiteral("counted at ") + line_times.value(0) + QStringLiteral(" s")));
    // Every card's pictures are in the folder.
    int pictures = 0;
    for (const Tag &t : tags) {
        if (t.name != QLatin1String("img") || !t.attributes.count(QStringLiteral("src")))
            continue;
        ++pictures;
        EXPECT_TRUE(QFileInfo(QStringLiteral("report/") + t.attributes.at(QStringLiteral("src"))).isFile())
            << t.attributes.at(QStringLiteral("src")).toStdString();
    }
    EXPECT_GE(pictures, int(cards.size()));

    // The summary names the session folder, its frame size and its measured rate.
    const SessionInfo info = session_info();
    ASSERT_GT(info.fps, 0);
    EXPECT_TRUE(html.contains(QStringLiteral("<div class=\"footage\">") + folder + QStringLiteral("</div>")));
    EXPECT_TRUE(html.contains(QStringLiteral("%1 \u00d7 %2 px").arg(info.frame_width).arg(info.frame_height)));
    const int rate_at = html.indexOf(QStringLiteral("<dt>Frame rate</dt><dd>"));
    ASSERT_GE(rate_at, 0);
    const QString rate = html.mid(rate_at + 23).section(QLatin1Char(' '), 0, 0);
    EXPECT_NEAR(rate.toDouble(), info.fps, 0.0006) << rate.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("<dt>Frames</dt><dd>%1</dd>").arg(delivered.size())));

    // A session that does not read leaves the folder as it was.
    QDir().mkpath(QStringLiteral("broken"));
    write_file(QStringLiteral("broken/session.json"), "{");
    const Replay broken = replay(QStringLiteral("broken"), {QStringLiteral("--report"), QStringLiteral("report")});
    EXPECT_EQ(broken.status, 3);
    EXPECT_TRUE(QFileInfo(QStringLiteral("report/index.html")).isFile());
}

// Every time a session's page gives, read back from the page as Chromium has it: cards, the
// verdict marks, the lanes and the operator's actions all on the session's own clock.
TEST_F(SessionOptionsTest, ReportPageInChromiumGivesEveryTimeOnTheSessionsClock)
{
    const QString chromium = chromium_binary();
    if (chromium.isEmpty())
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh --tests installs it)";
    // The camera opened more than a second after the session began, as on the line: a frame's
    // number over the rate is then no time of the session's.
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        timer_tick();
    }
    record_short_session();
    const Replay r = replay(folder, {QStringLiteral("--report"), QStringLiteral("report")});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_GE(r.verdicts.size(), 4u);
    const SessionEvents events = parse_events(read_file(folder + QStringLiteral("/events.jsonl")));
    ASSERT_EQ(events.damaged_line, 0);
    // Frame k was read after the last event before it and by the first event after it.
    const auto read_between = [&](long long k) {
        std::pair<double, double> bracket{0.0, 1e300};
        for (const SessionEvent &e : events.events) {
            if (e.frame >= k) {
                bracket.second = double(e.ms) / 1000.0;
                break;
            }
            bracket.first = double(e.ms) / 1000.0;
        }
        return bracket;
    };

    const QString url = QUrl::fromLocalFile(QDir::current().absoluteFilePath(QStringLiteral("report/index.html"))).toString();
    const Browser dom = run_chromium(chromium, {QStringLiteral("--dump-dom")}, url);
    ASSERT_EQ(dom.status, 0) << dom.err.toStdString();
    const QString html = QString::fromUtf8(dom.out);
    const std::vector<Tag> tags = start_tags(html);
    const auto all = [&](const char *name, const char *css) {
        std::vector<const Tag *> found;
        for (const Tag &t : tags)
            if (t.name == QLatin1String(name) && has_class(t, css))
                found.push_back(&t);
        return found;
    };
    const auto attribute = [](const Tag *t, const char *name) { return t->attributes.at(QLatin1String(name)); };
    const auto svg = std::find_if(tags.begin(), tags.end(), [](const Tag &t) { return t.name == QLatin1String("svg"); });
    ASSERT_NE(svg, tags.end());
    // The axis ends with the session's last event, its end.
    const double span = svg->attributes.at(QStringLiteral("data-span")).toDouble();
    EXPECT_NEAR(span, double(events.events.back().ms) / 1000.0, 0.0005);
    const auto x_of = [&](double seconds) { return 120.0 + seconds / span * 1200.0; };
    const double column = 1200.0 / std::min<double>(1200, double(delivered.size()));

    QStringList line_times;
    for (const QByteArray &line : r.out.split('\n'))
        if (line.contains("\"event\":\"verdict\""))
            line_times << QString::fromLatin1(line.mid(line.indexOf("\"time\":") + 7).chopped(1));
    const std::vector<const Tag *> cards = all("section", "part"), marks = all("a", "mark");
    ASSERT_EQ(cards.size(), r.verdicts.size());
    ASSERT_EQ(marks.size(), cards.size());
    std::vector<double> lane_starts;
    for (const Tag *t : all("rect", "present"))
        lane_starts.push_back(attribute(t, "x").toDouble());
    for (size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(i);
        const double counted = line_times.value(int(i)).toDouble();
        EXPECT_EQ(attribute(cards[i], "data-time"), line_times.value(int(i)));
        EXPECT_EQ(attribute(marks[i], "data-seconds"), line_times.value(int(i)));
        // The mark's triangle sits at the verdict's time.
        const QString d = html.mid(html.indexOf(QStringLiteral("<path d=\"M"), html.indexOf(attribute(marks[i], "href"))) + 10);
        EXPECT_NEAR(d.section(QLatin1Char(' '), 0, 0).toDouble(), x_of(counted), 0.01);
        for (const char *when : {"arrived", "left"}) {
            SCOPED_TRACE(when);
            if (!cards[i]->attributes.count(QLatin1String("data-") + QLatin1String(when)))
                continue;
            const long long frame = attribute(cards[i], (std::string("data-") + when).c_str()).toLongLong();
            const double at = attribute(cards[i], (std::string("data-") + when + "-time").c_str()).toDouble();
            const auto bracket = read_between(frame);
            EXPECT_GE(at, bracket.first - 0.0005) << "frame " << frame;
            EXPECT_LE(at, bracket.second + 0.0005) << "frame " << frame;
            EXPECT_TRUE(html.contains(QStringLiteral("frame %1 (%2 s)").arg(frame).arg(at, 0, 'f', 3)));
            if (std::string(when) == "arrived") {
                EXPECT_LT(at, counted);
                // The presence lane rises in the column of that time.
                EXPECT_TRUE(std::any_of(lane_starts.begin(), lane_starts.end(),
                                        [&](double x) { return std::abs(x - x_of(at)) <= column + 0.01; }))
                    << x_of(at);
            }
        }
    }
    EXPECT_GT(marks.size(), 0u);

    // The operator's actions, each at its own time: the master taught, Show_Teach off, checking
    // started, the OK hold changed and saved.
    std::vector<QString> action_times;
    for (const Tag *t : all("g", "action"))
        action_times.push_back(attribute(t, "data-seconds"));
    for (const SessionEvent &e : events.events) {
        if (e.type != QLatin1String("click") && e.type != QLatin1String("spin") && e.type != QLatin1String("check"))
            continue;
        EXPECT_NE(std::find(action_times.begin(), action_times.end(), QString::number(double(e.ms) / 1000.0, 'f', 3)),
                  action_times.end())
            << e.type.toStdString() << " at " << e.ms;
    }
    for (const char *text : {"Capture_pic: teach the master image", "Show_Teach off", "Start Check",
                             "wait_ok: 50 \u2192 60", "Save the timing values"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(text))) << text;

    if (const char *keep = std::getenv("SESSION_REPORT_SCREENSHOT")) {
        const Browser shot = run_chromium(chromium,
                                          {QStringLiteral("--screenshot=") + QString::fromLocal8Bit(keep),
                                           QStringLiteral("--window-size=1280,1800"), QStringLiteral("--hide-scrollbars")},
                                          url);
        EXPECT_EQ(shot.status, 0) << shot.err.toStdString();
    }
}

TEST_F(SessionOptionsTest, SetChangesAValueAtTheStartAndTheOperatorsChangesStillApply)
{
    record_short_session();
    const auto before = [](const std::vector<Verdict> &v, long long frame, const char *verdict) {
        return std::count_if(v.begin(), v.end(), [&](const Verdict &x) { return x.frame < frame && x.verdict == verdict; });
    };
    const auto after = [](const std::vector<Verdict> &v, long long frame, const char *verdict) {
        return std::count_if(v.begin(), v.end(), [&](const Verdict &x) { return x.frame > frame && x.verdict == verdict; });
    };
    ASSERT_GT(before(live, 230, "OK"), 0);
    ASSERT_GT(after(live, 230, "OK"), 0);

    // An OK hold longer than a part stays at rest: no OK until the operator saves one of 60.
    const Replay set = replay(folder, {QStringLiteral("--set"), QStringLiteral("ok_hold=700"), QStringLiteral("--report"),
                                       QStringLiteral("set-report")});
    ASSERT_EQ(set.status, 0) << set.err.toStdString();
    // The page says at its top which values were not the station's.
    const QString page = QString::fromUtf8(read_file(QStringLiteral("set-report/index.html")));
    EXPECT_TRUE(page.contains(QStringLiteral("Values replaced with --set before the start: ok_hold = 700")));
    const int top = page.indexOf(QStringLiteral("id=\"inexact\""));
    EXPECT_GT(top, 0);
    EXPECT_LT(top, page.indexOf(QStringLiteral("id=\"summary\"")));
    EXPECT_EQ(before(set.verdicts, 230, "OK"), 0);
    EXPECT_GT(after(set.verdicts, 230, "OK"), 0);
    EXPECT_NE(set.verdicts, live);
    EXPECT_TRUE(set.summary.value(QStringLiteral("values_changed")).toBool());
    EXPECT_TRUE(set.summary.value(QStringLiteral("exact")).toBool());
    EXPECT_EQ(set.summary.value(QStringLiteral("frames")).toVariant().toLongLong(), (long long)delivered.size());

    // The same as with the session's Master.txt edited by hand (replayed with a value set to
    // what it already is, so that the verdicts are not held against the recorded ones).
    const QString edited = QDir::current().absoluteFilePath(QStringLiteral("edited"));
    copy_folder(folder, edited);
    QByteArray text = read_file(edited + QStringLiteral("/Master.txt"));
    QBuffer buffer(&text);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ConfigValues values = read_master_text(buffer, default_config());
    const int ng_hold = values[NgHold];
    values[OkHold] = 700;
    write_file(edited + QStringLiteral("/Master.txt"), format_master_text(values).toUtf8());
    const Replay by_hand =
        replay(edited, {QStringLiteral("--set"), QStringLiteral("ng_hold=%1").arg(ng_hold)});
    ASSERT_EQ(by_hand.status, 0) << by_hand.err.toStdString();
    EXPECT_EQ(by_hand.verdicts, set.verdicts);
    // Replayed as recorded, the edited session stops being exact at the first verdict it differs in.
    const Replay plain = replay(edited);
    EXPECT_FALSE(plain.summary.value(QStringLiteral("exact")).toBool());
    // The session itself is untouched.
    EXPECT_EQ(replay(folder).verdicts, live);

    // The widget options do not apply to a session.
    for (const QStringList &options : {QStringList{QStringLiteral("--fps"), QStringLiteral("10")},
                                       QStringList{QStringLiteral("--show-check"), QStringLiteral("off")}}) {
        const Replay refused = replay(folder, options);
        EXPECT_EQ(refused.status, 2) << options.join(' ').toStdString();
        EXPECT_TRUE(refused.err.contains("session")) << refused.err.toStdString();
        EXPECT_TRUE(refused.verdicts.empty());
    }
}

// A session whose settings stay as they were tunes: each window holds at its end and ends there.
TEST_F(SessionTest, TuneOnASessionWhoseSettingsStayFindsWindowsThatHold)
{
    run_line([&](long long n) {
        if (n == 3)
            click(ui->Start);
        if (n == 65 * 4 + 50)
            click(ui->Open_camera);
    });
    recorder->close();
    const Replay plain = replay(folder);
    ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
    ASSERT_GE(plain.verdicts.size(), 3u);

    const ToolRun tuned = run_tool({QStringLiteral("--tune"), QStringLiteral("--report"), QStringLiteral("report"), folder});
    ASSERT_EQ(tuned.status, 0) << tuned.err.toStdString();
    const std::map<std::string, QJsonObject> windows = windows_of(tuned);
    ASSERT_EQ(windows.size(), 12u);
    const QJsonObject ng = windows.at("ng_hold");
    const long long value = number(ng, "value");
    const long long high = number(ng, "high");
    EXPECT_EQ(value, 200);
    ASSERT_GE(high, value);
    ASSERT_LT(high, 5000) << "an NG hold longer than a part at rest changes the verdicts";
    // The page has the same windows.
    const QString html = QString::fromUtf8(read_file(QStringLiteral("report/index.html")));
    EXPECT_TRUE(html.contains(QStringLiteral("data-setting=\"ng_hold\" data-value=\"200\" data-low=\"%1\" data-high=\"%2\"")
                                  .arg(number(ng, "low"))
                                  .arg(high)));

    // At the window's end the session counts the recorded kinds of verdict (later, as the hold
    // is longer); one step beyond it does not.
    const auto kinds = [](const Replay &r) {
        std::string k;
        for (const Verdict &v : r.verdicts)
            k += v.verdict + " ";
        return k;
    };
    const Replay at_end = replay(folder, {QStringLiteral("--set"), QStringLiteral("ng_hold=%1").arg(high)});
    const Replay beyond = replay(folder, {QStringLiteral("--set"), QStringLiteral("ng_hold=%1").arg(high + 1)});
    EXPECT_EQ(kinds(at_end), kinds(plain));
    EXPECT_NE(kinds(beyond), kinds(plain));
}

// Sessions in which the operator changes what is judged midway. A tune sweeps each value from
// the start until the operator's own first change of it; the station, replaying the session with
// a window's ends set at the start, keeps the verdicts, and one step beyond either end it loses
// them.
class SessionTuneTest : public SessionTest
{
protected:
    std::string live_kinds() const
    {
        std::string kinds;
        for (const Verdict &v : live)
            kinds += (kinds.empty() ? "" : " ") + v.verdict;
        return kinds;
    }

    // Tunes the session (writing the page into "report"), then checks the windows of
    // `settings` with --set on the session itself.
    std::map<std::string, QJsonObject> check_session_windows(const std::vector<std::string> &settings)
    {
        const ToolRun tuned = run_tool({QStringLiteral("--tune"), QStringLiteral("--report"), QStringLiteral("report"), folder});
        EXPECT_EQ(tuned.status, 0) << tuned.err.toStdString();
        EXPECT_EQ(tuned.verdicts(), live_kinds());
        const std::map<std::string, QJsonObject> windows = windows_of(tuned);
        EXPECT_EQ(windows.size(), 12u);
        bool reaches_an_end = false, short_of_both = false;
        const std::vector<WindowCheck> checks = window_checks(windows, settings, 70 * 70, reaches_an_end, short_of_both);
        EXPECT_TRUE(short_of_both);
        std::vector<Job> jobs;
        for (const WindowCheck &check : checks)
            jobs.push_back({{QStringLiteral("--set"), QStringLiteral("%1=%2").arg(QString::fromStdString(check.setting)).arg(check.value),
                             folder}, QString()});
        expect_checks_hold(checks, run_tools_single_threaded(jobs), live_kinds());
        return windows;
    }

    // Draws a rectangle over a few frames, as a hand does, then stores it as the region chosen
    // with `choice`; returns whether the drag is over.
    bool slow_drag(long long n, long long from, QAbstractButton *choice, const QRect &r)
    {
        const QPoint origin = ui->label_2->pos();
        if (n == from) {
            click(choice);
            QMouseEvent press(QEvent::MouseButtonPress, origin + r.topLeft(), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window.get(), &press);
        } else if (n > from && n <= from + 6) {
            const QPoint to = r.topLeft() + (r.bottomRight() + QPoint(1, 1) - r.topLeft()) * double(n - from) / 6.0;
            QMouseEvent move(QEvent::MouseMove, origin + to, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(window.get(), &move);
        } else if (n == from + 8) {
            click(ui->Capture_pic);
            return true;
        }
        return false;
    }
};

TEST_F(SessionTuneTest, WindowsFollowTheOperatorsChangesOfASliderAndAHold)
{
    // An OK hold longer than a part rests, saved after the second part's verdict: the later OK
    // parts are never judged. Then the value limit at 0, as the fifth part (NG) comes in: the
    // whole picture is white, and that part is not seen. A sweep that ignored either change
    // would judge those parts.
    record_checked_line(400, [&](long long n) {
        if (n == 100) {
            ui->wait_ok->setValue(1000);
            click(ui->config_save);
        }
        if (n == 262)
            ui->VAL1->setValue(0);
    });
    ASSERT_GE(live.size(), 3u);
    const std::map<std::string, QJsonObject> windows = check_session_windows({"filter_val1", "ok_hold"});
    // The values reported are those at the start, not the operator's.
    EXPECT_EQ(number(windows.at("filter_val1"), "value"), 130);
    EXPECT_EQ(number(windows.at("ok_hold"), "value"), 50);

    // The page shows the same windows, and says how a session's values were swept.
    const QString html = QString::fromUtf8(read_file(QStringLiteral("report/index.html")));
    EXPECT_TRUE(html.contains(QStringLiteral("until the operator's own first change of that setting")));
    const std::vector<Tag> tags = start_tags(html);
    int rows = 0;
    for (const Tag &t : tags) {
        if (t.name != QLatin1String("tr") || !has_class(t, "setting"))
            continue;
        ++rows;
        const QJsonObject &w = windows.at(t.attributes.at(QStringLiteral("data-setting")).toStdString());
        EXPECT_EQ(t.attributes.at(QStringLiteral("data-low")).toLongLong(), number(w, "low"));
        EXPECT_EQ(t.attributes.at(QStringLiteral("data-high")).toLongLong(), number(w, "high"));
    }
    EXPECT_EQ(rows, 12);
}

TEST_F(SessionTuneTest, WindowsFollowAReTaughtCheckRegionAndStartRegion)
{
    const QRect master = default_master_region();
    run_line([&](long long n) {
        if (n == 20) {
            teach_master(master);
            click(ui->Start);
        }
        // The check region drawn afresh around the master region while a part rests, then the
        // start region while the line is empty: the start threshold is the count then.
        slow_drag(n, 150, ui->radio_vung, master.adjusted(-30, -25, 30, 25));
        slow_drag(n, 185, ui->radio_start, QRect(20, 40, 80, 60));
        if (n == 330)
            click(ui->Open_camera);
    });
    recorder->close();
    ASSERT_GE(live.size(), 4u);
    check_session_windows({"filter_val1", "start_threshold"});
}

// A master image cut again that comes out as the one in use leaves the session without an
// image of its own for that cut, which other filter values would make otherwise: the tune says
// so and gives no windows; the replay itself is unaffected.
TEST_F(SessionTuneTest, RefusesAMasterImageCutAgainAsTheOneInUse)
{
    // A piece of the empty belt, the same in every frame's mask, taught twice; before the
    // second cut neither the taught region nor the match is drawn into the picture.
    const QRect belt(420, 20, 40, 30);
    run_line([&](long long n) {
        if (n == 20 || n == 40)
            teach_master(belt);
        if (n == 30) {
            click(ui->is_teaching);
            click(ui->ischeck);
        }
        if (n == 90)
            click(ui->Open_camera);
    });
    recorder->close();
    ASSERT_TRUE(QFileInfo::exists(folder + QStringLiteral("/master-0001.png")));
    ASSERT_FALSE(QFileInfo::exists(folder + QStringLiteral("/master-0002.png"))) << "the second cut differs";
    // The session cannot be replayed as asked: the status of an input that cannot be read.
    const ToolRun r = run_tool({QStringLiteral("--tune"), folder});
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.err.contains("Capture_pic after frame 39 cut the master image that was already in use"))
        << r.err.toStdString();
    EXPECT_TRUE(r.events("window").empty());
    EXPECT_EQ(r.verdicts(), live_kinds());
    EXPECT_EQ(run_tool({QStringLiteral("--tune"), QStringLiteral("--set"), QStringLiteral("ok_hold=60"), folder}).status, 3);
}

// --expect on a session: the parts judged otherwise than expected first, then the windows that
// keep the expected verdicts, also with the operator's own change of the OK hold midway.
TEST_F(SessionOptionsTest, ExpectListsThePartsJudgedWrongAndTheWindowsThatPutThemRight)
{
    record_short_session();
    ASSERT_GE(live.size(), 4u);
    std::string expected;
    for (size_t i = 0; i < live.size(); ++i)
        expected += (i == 1 ? (live[i].verdict == "OK" ? "NG" : "OK") : live[i].verdict) + "\n";
    write_file(QStringLiteral("expected.txt"), QByteArray::fromStdString(expected));
    const ToolRun r = run_tool({QStringLiteral("--expect"), QStringLiteral("expected.txt"), QStringLiteral("--tune"), folder});
    ASSERT_EQ(r.status, 1) << r.err.toStdString();
    const std::vector<QJsonObject> wrong = r.events("wrong");
    ASSERT_EQ(wrong.size(), 1u);
    EXPECT_EQ(number(wrong[0], "part"), 2);
    EXPECT_EQ(number(wrong[0], "frame"), live[1].frame);
    EXPECT_EQ(wrong[0].value(QStringLiteral("verdict")).toString().toStdString(), live[1].verdict);
    // At the session's own time, as its verdict line has it.
    ASSERT_GE(r.events("verdict").size(), 2u);
    EXPECT_EQ(wrong[0].value(QStringLiteral("time")).toDouble(), r.events("verdict")[1].value(QStringLiteral("time")).toDouble());
    const std::map<std::string, QJsonObject> windows = windows_of(r);
    ASSERT_EQ(windows.size(), 12u);
    for (const auto &[name, w] : windows)
        EXPECT_TRUE(w.value(QStringLiteral("judged_wrong")).toBool()) << name;

    // Without --tune the parts alone; as expected, nothing is wrong.
    const ToolRun parts = run_tool({QStringLiteral("--expect"), QStringLiteral("expected.txt"), folder});
    ASSERT_EQ(parts.status, 1) << parts.err.toStdString();
    EXPECT_EQ(parts.events("wrong").size(), 1u);
    EXPECT_TRUE(parts.events("window").empty());
    std::string right;
    for (const Verdict &v : live)
        right += v.verdict + "\n";
    write_file(QStringLiteral("right.txt"), QByteArray::fromStdString(right));
    const ToolRun judged_right = run_tool({QStringLiteral("--expect"), QStringLiteral("right.txt"), folder});
    EXPECT_EQ(judged_right.status, 0);
    EXPECT_TRUE(judged_right.events("wrong").empty());

    // An NG hold longer than a part stays: the NG parts leave unjudged, each named at its own
    // arrival, before the frame at which the station judged it and its leaving after.
    const ToolRun held = run_tool({QStringLiteral("--set"), QStringLiteral("ng_hold=5000"), QStringLiteral("--expect"),
                                   QStringLiteral("right.txt"), folder});
    ASSERT_EQ(held.status, 1) << held.err.toStdString();
    std::vector<size_t> ng_parts;
    for (size_t i = 0; i < live.size(); ++i)
        if (live[i].verdict == "NG")
            ng_parts.push_back(i);
    ASSERT_FALSE(ng_parts.empty());
    const std::vector<QJsonObject> unjudged = held.events("unjudged"), wrong_parts = held.events("wrong");
    EXPECT_EQ(number(held.events("summary").at(0), "unjudged"), static_cast<long long>(ng_parts.size()));
    ASSERT_EQ(unjudged.size(), ng_parts.size());
    ASSERT_EQ(wrong_parts.size(), ng_parts.size());
    for (size_t k = 0; k < ng_parts.size(); ++k) {
        SCOPED_TRACE(k);
        const QJsonObject &w = wrong_parts[k], &u = unjudged[k];
        EXPECT_EQ(number(w, "part"), static_cast<long long>(ng_parts[k] + 1));
        EXPECT_EQ(number(u, "part"), number(w, "part"));
        EXPECT_TRUE(w.value(QStringLiteral("verdict")).isNull());
        EXPECT_EQ(number(w, "frame"), number(u, "arrived"));
        EXPECT_LT(number(u, "arrived"), live[ng_parts[k]].frame);
        EXPECT_GT(number(u, "left"), live[ng_parts[k]].frame);
    }
}

// A session in one file has no checkpoint inside: --part replays it from its start, tells that
// part alone, and ends once it has left.
TEST_F(SessionOptionsTest, PartOfASessionInOneFileTellsThatPartAloneAndEndsOnceItHasLeft)
{
    record_short_session();
    ASSERT_GE(live.size(), 4u);
    std::string right;
    for (const Verdict &v : live)
        right += v.verdict + "\n";
    write_file(QStringLiteral("right.txt"), QByteArray::fromStdString(right));
    const size_t ng = static_cast<size_t>(
        std::find_if(live.begin(), live.end(), [](const Verdict &v) { return v.verdict == "NG"; }) - live.begin());
    ASSERT_LT(ng, live.size());
    std::vector<Job> jobs = {{{folder}, QString()}};
    for (size_t k = 0; k < live.size(); ++k)
        jobs.push_back({{QStringLiteral("--part"), QString::number(k + 1), folder}, QString()});
    // An NG hold longer than a part: the NG part leaves unjudged, and is named by its number.
    jobs.push_back({{QStringLiteral("--set"), QStringLiteral("ng_hold=5000"), QStringLiteral("--expect"),
                     QStringLiteral("right.txt"), QStringLiteral("--part"), QString::number(ng + 1), folder},
                    QString()});
    jobs.push_back({{QStringLiteral("--part"), QStringLiteral("99"), folder}, QString()});
    // The report of the last part: its card alone, as its line is told alone.
    const QString page = QDir::current().absoluteFilePath(QStringLiteral("page"));
    jobs.push_back({{QStringLiteral("--report"), page, QStringLiteral("--part"), QString::number(live.size()), folder},
                    QString()});
    const std::vector<ToolRun> runs = run_tools(jobs);
    const long long whole_frames = number(runs[0].events("summary").at(0), "frames");
    for (size_t k = 0; k < live.size(); ++k) {
        SCOPED_TRACE("part " + std::to_string(k + 1));
        const ToolRun &r = runs[k + 1];
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const std::vector<QJsonObject> verdicts = r.events("verdict");
        ASSERT_EQ(verdicts.size(), 1u) << r.out.toStdString();
        EXPECT_EQ(number(verdicts[0], "frame"), live[k].frame);
        EXPECT_EQ(verdicts[0].value(QStringLiteral("verdict")).toString().toStdString(), live[k].verdict);
        const QJsonObject summary = r.events("summary").at(0);
        EXPECT_EQ(number(summary, "ok") + number(summary, "ng"), 1);
        EXPECT_TRUE(summary.value(QStringLiteral("exact")).toBool()) << r.out.toStdString();
        if (k + 1 < live.size()) {
            EXPECT_LT(number(summary, "frames"), whole_frames);
            EXPECT_GT(number(summary, "frames"), live[k].frame);
        }
    }
    const ToolRun &held = runs[live.size() + 1];
    ASSERT_EQ(held.status, 1) << held.err.toStdString();
    EXPECT_TRUE(held.events("verdict").empty()) << held.out.toStdString();
    ASSERT_EQ(held.events("unjudged").size(), 1u) << held.out.toStdString();
    EXPECT_EQ(number(held.events("unjudged")[0], "part"), static_cast<long long>(ng + 1));
    ASSERT_EQ(held.events("wrong").size(), 1u) << held.out.toStdString();
    EXPECT_EQ(number(held.events("wrong")[0], "part"), static_cast<long long>(ng + 1));
    EXPECT_EQ(number(held.events("summary").at(0), "unjudged"), 1);
    const ToolRun &beyond = runs[live.size() + 2];
    EXPECT_EQ(beyond.status, 3);
    EXPECT_NE(beyond.err.indexOf("the session holds no part 99"), -1) << beyond.err.toStdString();

    const ToolRun &reported = runs.back();
    ASSERT_EQ(reported.status, 0) << reported.err.toStdString();
    const QByteArray html = read_file(page + QStringLiteral("/index.html"));
    const QByteArray verdict = QByteArray::fromStdString(live.back().verdict);
    EXPECT_EQ(html.count("data-verdict=\"OK\"") + html.count("data-verdict=\"NG\""), 1) << reported.out.toStdString();
    EXPECT_EQ(html.count("data-verdict=\"" + verdict + "\""), 1) << reported.out.toStdString();
    EXPECT_NE(html.indexOf("part " + QByteArray::number(qulonglong(live.size())) + " by arrival"), -1);
    // No pictures of the parts before it: only the one card's are written.
    const QStringList pictures = QDir(page).entryList({QStringLiteral("part-*")}, QDir::Files);
    EXPECT_FALSE(pictures.isEmpty());
    for (const QString &name : pictures)
        EXPECT_TRUE(name.startsWith(QStringLiteral("part-%1-").arg(live.size(), 4, 10, QLatin1Char('0')))) << name.toStdString();
}

TEST_F(SessionTest, DamagedSessionsReplayAsFarAsTheyAreExact)
{
    run_line([&](long long n) {
        if (n == 3)
            click(ui->Start);
        if (n == 65 * 3 + 50)
            click(ui->Open_camera);
    });
    recorder->close();
    const Replay whole = replay(folder);
    ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
    ASSERT_GE(whole.verdicts.size(), 2u);
    ASSERT_TRUE(whole.summary.value(QStringLiteral("exact")).toBool());

    const QByteArray events = read_file(folder + QStringLiteral("/events.jsonl"));
    const QByteArray video = read_file(folder + QStringLiteral("/frames.mkv"));
    // The line after which the second part's verdict is counted.
    const int second = events.indexOf("\"counted\"", events.indexOf("\"counted\"") + 1);
    ASSERT_GT(second, 0);
    const int after_second = events.indexOf('\n', second) + 1;
    const int second_start = events.lastIndexOf('\n', second) + 1;
    const QByteArray second_line = events.mid(second_start, after_second - second_start);
    const long long second_frame = QJsonDocument::fromJson(second_line).object().value("frame").toInt();
    const long long last_frame = whole.summary.value(QStringLiteral("frames")).toInt() - 1;
    struct Damage {
        const char *name;
        std::function<void(const QString &)> apply;
        int status;
        QString reason;  // in the summary's reason
    } damages[] = {
        {"events.jsonl cut mid-line",
         [&](const QString &d) { write_file(d + "/events.jsonl", events.left(after_second + 20)); }, 0, "cut off"},
        {"events.jsonl with a line that is no JSON",
         [&](const QString &d) {
             write_file(d + "/events.jsonl", events.left(after_second) + "{\"event\":\n" + events.mid(after_second));
         },
         0, "not a JSON object"},
        {"frames.mkv cut mid-piece",
         [&](const QString &d) { write_file(d + "/frames.mkv", video.left(video.size() / 2 + 1000)); }, 0,
         "frames.mkv ends after"},
        {"a frame dropped from the recording",
         [&](const QString &d) {
             write_file(d + "/events.jsonl", events.left(after_second)
                                                 + format_event("dropped", second_frame, 0, {{"lost", second_frame + 1}})
                                                 + events.mid(after_second));
         },
         0, QStringLiteral("frame %1 was dropped").arg(second_frame + 1)},
        {"a click on a widget the recorder never logs (the exit button)",
         [&](const QString &d) {
             write_file(d + "/events.jsonl", events.left(after_second)
                                                 + format_event("click", second_frame, 0, {{"widget", "pushButton_3"}})
                                                 + events.mid(after_second));
         },
         0, "a click on an unknown widget"},
        // A frame index inflated far ahead: the events between it and the next line never ran.
        {"an update line whose frame runs ahead of the lines after it",
         [&](const QString &d) {
             write_file(d + "/events.jsonl", events.left(after_second)
                                                 + format_event("update", last_frame - 1, 0) + events.mid(after_second));
         },
         0, "lower than the line before"},
        {"a frame index beyond what a JSON number holds exactly",
         [&](const QString &d) {
             write_file(d + "/events.jsonl", events.left(after_second)
                                                 + "{\"event\":\"update\",\"frame\":9007199254740993,\"ms\":0}\n"
                                                 + events.mid(after_second));
         },
         0, "2^53"},
        {"a forged end line midway",
         [&](const QString &d) {
             write_file(d + "/events.jsonl", events.left(after_second) + format_event("end", second_frame, 0)
                                                 + events.mid(after_second));
         },
         0, "session.json says"},
        {"a dropped frame of 1e300",
         [&](const QString &d) {
             write_file(d + "/events.jsonl", events.left(after_second)
                                                 + "{\"event\":\"dropped\",\"frame\":" + QByteArray::number(second_frame)
                                                 + ",\"ms\":0,\"lost\":1e300}\n" + events.mid(after_second));
         },
         0, "does not say which"},
        {"a line of 2 MB",
         [&](const QString &d) {
             write_file(d + "/events.jsonl", events.left(after_second) + QByteArray(2 << 20, ' ') + "\n"
                                                 + events.mid(after_second));
         },
         0, "longer than any event"},
        {"no session.json", [&](const QString &d) { QFile::remove(d + "/session.json"); }, 3, "damaged session"},
        {"session.json of another program",
         [&](const QString &d) { write_file(d + "/session.json", "{\"format\":\"other\",\"version\":1}"); }, 3,
         "not a camera-check session"},
        {"no events.jsonl", [&](const QString &d) { QFile::remove(d + "/events.jsonl"); }, 3, "events.jsonl"},
        // Neither may hold the replay: refused at once.
        {"events.jsonl a FIFO",
         [&](const QString &d) {
             QFile::remove(d + "/events.jsonl");
             ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/events.jsonl").constData(), 0600), 0);
         },
         3, "not a regular file"},
        {"frames.mkv a FIFO",
         [&](const QString &d) {
             QFile::remove(d + "/frames.mkv");
             ASSERT_EQ(::mkfifo(QFile::encodeName(d + "/frames.mkv").constData(), 0600), 0);
         },
         3, "not a regular file"},
    };
    int n = 0;
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        const QString copy = QDir::current().absoluteFilePath(QStringLiteral("damaged-%1").arg(++n));
        copy_folder(folder, copy);
        d.apply(copy);
        const Replay r = replay(copy, {QStringLiteral("--report"), copy + QStringLiteral("-report")});
        EXPECT_EQ(r.status, d.status) << r.err.toStdString();
        if (d.status != 0) {
            EXPECT_TRUE(r.err.contains(d.reason.toUtf8())) << r.err.toStdString();
            continue;
        }
        // Exact up to a frame in the middle of the session: the verdicts counted up to there.
        const long long through = r.summary.value(QStringLiteral("exact_through_frame")).toInt();
        EXPECT_FALSE(r.summary.value(QStringLiteral("exact")).toBool());
        EXPECT_EQ(through + 1, r.summary.value(QStringLiteral("frames")).toInt());
        std::vector<Verdict> expected;
        for (const Verdict &v : whole.verdicts)
            if (v.frame <= through)
                expected.push_back(v);
        EXPECT_EQ(r.verdicts, expected);
        EXPECT_GT(expected.size(), 0u);
        EXPECT_LT(expected.size(), whole.verdicts.size());
        EXPECT_TRUE(r.summary.value(QStringLiteral("reason")).toString().contains(d.reason))
            << r.summary.value(QStringLiteral("reason")).toString().toStdString();
        // The page says so at its top: where the replay stopped being exact and why.
        const QString html = QString::fromUtf8(read_file(copy + QStringLiteral("-report/index.html")));
        const int block = html.indexOf(QStringLiteral("id=\"inexact\""));
        EXPECT_GT(block, 0);
        EXPECT_LT(block, html.indexOf(QStringLiteral("id=\"summary\"")));
        const QString said = html.mid(block, html.indexOf(QStringLiteral("</section>"), block) - block);
        EXPECT_TRUE(said.contains(QStringLiteral("Exact up to frame %1 (").arg(through))) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromStdString(
            html_escape(r.summary.value(QStringLiteral("reason")).toString().toStdString()))))
            << said.toStdString();
    }

    // Without a Master.txt, or with an empty one, the station starts on the defaults: the
    // replay does too, and says so first on stderr and in the summary.
    EXPECT_FALSE(whole.summary.contains(QStringLiteral("default_configuration")));
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty Master.txt" : "no Master.txt");
        const QString copy = QDir::current().absoluteFilePath(QStringLiteral("defaults-%1").arg(empty));
        copy_folder(folder, copy);
        if (empty)
            write_file(copy + "/Master.txt", QByteArray());
        else
            QFile::remove(copy + "/Master.txt");
        const Replay r = replay(copy, {QStringLiteral("--report"), copy + QStringLiteral("-report")});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_TRUE(r.err.startsWith("camera-check-replay: the session's Master.txt is ")) << r.err.toStdString();
        const QString page = QString::fromUtf8(read_file(copy + QStringLiteral("-report/index.html")));
        const int top = page.indexOf(QStringLiteral("it was replayed on the default values"));
        EXPECT_GT(page.indexOf(QStringLiteral("id=\"inexact\"")), 0);
        EXPECT_GT(top, page.indexOf(QStringLiteral("id=\"inexact\"")));
        EXPECT_LT(top, page.indexOf(QStringLiteral("id=\"summary\"")));
        EXPECT_TRUE(r.err.left(r.err.indexOf('\n')).contains("default values")) << r.err.toStdString();
        EXPECT_TRUE(r.summary.value(QStringLiteral("default_configuration")).toBool());
    }
}

TEST_F(SessionTest, AStalledDiskDropsFramesFromTheRecordingNeverFromTheInspection)
{
    long long first_held = -1;
    run_line([&](long long n) {
        if (n == 10)
            click(ui->Start);
        if (n == 100) {  // the disk stalls mid-part: the queue fills up, frames are dropped
            while (recorder->writer().queued_frames() > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            recorder->writer().hold(true);
            first_held = recorder->frames_read();
            wait_for_writer = false;
        }
        if (n == 200) {
            recorder->writer().hold(false);
            wait_for_writer = true;
        }
        if (n == 65 * 5)
            click(ui->Open_camera);
    });
    recorder->close();
    const SessionInfo info = session_info();
    const long long queue = SessionWriter::queue_frames_for(cv::Size(SimulatedLine::width, SimulatedLine::height));
    EXPECT_GT(info.frames_dropped, 0);
    EXPECT_EQ(info.frames_written + info.frames_dropped, static_cast<long long>(delivered.size()));
    EXPECT_GE(live.size(), 2u);  // the station went on judging: a verdict after the stall too
    EXPECT_GT(live.back().frame, first_held + queue);

    const Replay r = replay(folder);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.summary.value(QStringLiteral("exact")).toBool());
    // Exact up to the first frame that did not fit into the queue.
    EXPECT_EQ(r.summary.value(QStringLiteral("exact_through_frame")).toVariant().toLongLong(), first_held + queue - 1);
    std::vector<Verdict> before;
    for (const Verdict &v : live)
        if (v.frame <= first_held + queue - 1)
            before.push_back(v);
    EXPECT_EQ(r.verdicts, before);
}

TEST_F(SessionTest, AFullDiskEndsTheRecordingWhileTheStationGoesOnInspecting)
{
    // A file-size limit of 20 frames' worth: frames.mkv reaches it, the writes fail.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 20 * SimulatedLine::width * SimulatedLine::height * 3 / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    testing::internal::CaptureStderr();
    run_line([&](long long n) {
        if (n == 5)
            click(ui->Start);
        if (n == 130)
            click(ui->Open_camera);
    });
    recorder->close();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

    EXPECT_TRUE(recorder->writer().stopped());
    EXPECT_NE(err.find("the recording stopped after"), std::string::npos) << err;
    EXPECT_NE(err.find("The station goes on inspecting"), std::string::npos) << err;
    EXPECT_GE(live.size(), 2u);  // both parts judged though the recording ended after ~20 frames
    const SessionInfo info = session_info();
    EXPECT_FALSE(info.stop_reason.isEmpty());
    EXPECT_LT(info.frames_written, 40);

    const Replay r = replay(folder);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.summary.value(QStringLiteral("exact")).toBool());
    EXPECT_LT(r.summary.value(QStringLiteral("frames")).toInt(), 40);
    EXPECT_TRUE(r.verdicts.empty());
}

// A recorder killed with -9 while the station runs: the child records the line without end
// and says how far it got; the parent kills it and replays what is on disk.
const char killed_child_variable[] = "CAMERA_CHECK_RECORD_UNTIL_KILLED";

class RecordUntilKilled : public SessionTest
{
public:
    void TestBody() override
    {
        std::printf("folder %s\n", QFile::encodeName(folder).constData());
        std::fflush(stdout);
        run_line([&](long long n) {
            if (n == 20) {
                teach_master(default_master_region());
                click(ui->is_teaching);
            }
            if (n == 25)
                click(ui->Start);
            if (n % 30 == 0) {
                std::printf("frame %lld\n", n);
                std::fflush(stdout);
            }
        });
    }
};

[[maybe_unused]] const bool killed_child_registered = qEnvironmentVariableIsSet(killed_child_variable) && [] {
    testing::RegisterTest("RecordUntilKilled", "Child", nullptr, nullptr, __FILE__, __LINE__,
                          []() -> SessionTest * { return new RecordUntilKilled; });
    return true;
}();

TEST(RecordKilled, ASessionCutByKillNineReplaysUpToTheLastFrameOnDisk)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QLatin1String(killed_child_variable), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RecordUntilKilled.Child")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray out;
    QString folder;
    long long reached = 0;
    while (reached < 600 && child.state() == QProcess::Running) {
        child.waitForReadyRead(200);
        out += child.readAllStandardOutput();
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith("folder "))
                folder = QFile::decodeName(line.mid(7));
            if (line.startsWith("frame "))
                reached = line.mid(6).toLongLong();
        }
    }
    ASSERT_GE(reached, 600) << out.toStdString();
    ::kill(pid_t(child.processId()), SIGKILL);
    child.waitForFinished(10000);

    const Replay r = replay(folder);
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_FALSE(r.summary.value(QStringLiteral("exact")).toBool());
    const long long through = r.summary.value(QStringLiteral("exact_through_frame")).toInt();
    EXPECT_GE(through, 400) << r.summary.value(QStringLiteral("reason")).toString().toStdString();
    // What the station counted up to there, as its events say, is what the replay counts.
    std::vector<Verdict> counted;
    for (const SessionEvent &e : parse_events(read_file(folder + QStringLiteral("/events.jsonl"))).events)
        if (e.type == QLatin1String("main1") && e.fields.contains(QStringLiteral("counted")) && e.frame <= through)
            counted.push_back({e.fields.value(QStringLiteral("counted")).toString().toStdString(), e.frame});
    EXPECT_GE(counted.size(), 3u);
    EXPECT_EQ(r.verdicts, counted);
    QDir(folder).removeRecursively();
}

// The recorder run as a program: a folder it cannot make, or one that holds a session already,
// is refused before the window opens.
TEST(RecordProgram, RefusesAFolderItCannotMakeBeforeTheWindowOpens)
{
    write_file(QStringLiteral("a-file"), "x");
    QDir().mkpath(QStringLiteral("done"));
    write_file(QStringLiteral("done/session.json"), "{}");
    const struct {
        const char *folder;
        const char *message;
    } cases[] = {
        {"a-file/session", "cannot create the session folder \"a-file/session\": Not a directory"},
        {"done", "\"done\" already holds a session"},
    };
    for (const auto &c : cases) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(record_binary, {QStringLiteral("--sim"), QStringLiteral("--session"), QLatin1String(c.folder)});
        ASSERT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 2) << c.folder;
        EXPECT_EQ(p.readAllStandardError().toStdString(), std::string("camera-check-record: ") + c.message + "\n");
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("Master.txt"))) << "the station started";
    }
}

QProcess *start_recorder(const QString &folder, QObject *parent)
{
    auto *p = new QProcess(parent);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p->setProcessEnvironment(env);
    p->start(record_binary, {QStringLiteral("--sim"), QStringLiteral("--session"), folder});
    return p;
}

// Whatever a session's file is, by name, the folder that holds it is no place for a new
// session: the recorder refuses it before the window opens and changes nothing in it, nor
// behind a link.
TEST(RecordProgram, RefusesAFolderThatHoldsAnyFileOfASession)
{
    write_file(QStringLiteral("outside.bin"), "not a recording");
    const char *const names[] = {"events.jsonl", "frames.mkv", "Master.txt", "find.png", "master-0001.png",
                                 "session.json.part", "session.lock"};
    for (const char *name : names) {
        for (const bool link : {false, true}) {
            const QString folder = QStringLiteral("%1-%2").arg(QLatin1String(name), link ? QStringLiteral("link") : QStringLiteral("file"));
            const QString file = folder + QLatin1Char('/') + QLatin1String(name);
            SCOPED_TRACE(file.toStdString());
            ASSERT_TRUE(QDir().mkpath(folder));
            if (link)
                ASSERT_TRUE(QFile::link(QDir::current().absoluteFilePath(QStringLiteral("outside.bin")), file));
            else
                write_file(file, "x");
            QObject owner;
            QProcess *p = start_recorder(folder, &owner);
            ASSERT_TRUE(p->waitForFinished(30000));
            EXPECT_EQ(p->exitCode(), 2);
            EXPECT_EQ(p->readAllStandardError().toStdString(),
                      "camera-check-record: \"" + folder.toStdString() + "\" already holds a session\n");
            EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
                      QStringList{QLatin1String(name)});
        }
    }
    EXPECT_EQ(read_file(QStringLiteral("outside.bin")), "not a recording");
}

// A second recorder given the folder of one at work is refused and leaves it alone; once the
// first has ended, its session is whole and the folder is still refused.
TEST(RecordProgram, TwoRecordersNeverShareAFolder)
{
    QObject owner;
    // The camera stays closed: every event is in the first segment.
    QProcess *first = start_recorder(QStringLiteral("s"), &owner);
    ASSERT_TRUE(first->waitForStarted(10000));
    for (int i = 0; i < 200 && !read_file(QStringLiteral("s/segments/000001/events.jsonl")).contains("\"update\""); ++i)
        QThread::msleep(50);
    const auto second_says = [&] {
        QProcess *second = start_recorder(QStringLiteral("s"), &owner);
        EXPECT_TRUE(second->waitForFinished(30000));
        EXPECT_EQ(second->exitCode(), 2);
        return second->readAllStandardError().toStdString();
    };
    EXPECT_EQ(second_says(), "camera-check-record: \"s\" is in use by another recorder\n");
    EXPECT_EQ(first->state(), QProcess::Running);
    ::kill(pid_t(first->processId()), SIGTERM);
    ASSERT_TRUE(first->waitForFinished(30000));

    const SessionEvents events = parse_events(read_file(QStringLiteral("s/segments/000001/events.jsonl")));
    ASSERT_FALSE(events.events.empty());
    EXPECT_EQ(events.events.front().type, QLatin1String("counters"));
    EXPECT_EQ(std::count_if(events.events.begin(), events.events.end(),
                            [](const SessionEvent &e) { return e.type == QLatin1String("counters"); }),
              1);
    EXPECT_EQ(events.events.back().type, QLatin1String("end"));
    EXPECT_EQ(second_says(), "camera-check-record: \"s\" already holds a session\n");
}

// The writer makes each file of a session anew: a link or a file that someone put in the folder
// after it was claimed stops the recording, and what lies behind the link is never written.
TEST(SessionWriterFiles, NeverWritesThroughALinkNorOverAFileItDidNotMake)
{
    write_file(QStringLiteral("outside.bin"), "not a recording");
    const QString outside = QDir::current().absoluteFilePath(QStringLiteral("outside.bin"));
    const struct {
        const char *name;
        bool link;
    } cases[] = {
        {"events.jsonl", true}, {"frames.mkv", true},  {"frames.mkv", false},
        {"Master.txt", true},   {"Master.txt", false}, {"Master.txt.part", true},
    };
    int n = 0;
    for (const auto &c : cases) {
        const QString folder = QStringLiteral("w%1").arg(n++);
        const QString file = folder + QLatin1Char('/') + QLatin1String(c.name);
        SCOPED_TRACE(file.toStdString() + (c.link ? " (link)" : ""));
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.link)
            ASSERT_TRUE(QFile::link(outside, file));
        else
            write_file(file, "theirs");
        SessionWriter writer(folder);
        std::string error;
        if (writer.start(error)) {
            writer.file(QString::fromLatin1(master_file_name), "values");
            writer.frame(cv::Mat(48, 64, CV_8UC3, cv::Scalar(40, 80, 120)));
            writer.finish();
            EXPECT_TRUE(writer.stopped());
        } else {
            EXPECT_NE(error.find("File exists"), std::string::npos) << error;
        }
        if (!c.link) {
            EXPECT_EQ(read_file(file), "theirs");
        }
    }
    EXPECT_EQ(read_file(QStringLiteral("outside.bin")), "not a recording");
}

// The counters the recorder's station started with, as its first events say: the simulated
// line's own store with --sim, the station's store with a camera (never opened here).
TEST(RecordProgram, TheSimulatedLineCountsInAStoreOfItsOwn)
{
    QSettings production(QStringLiteral("settingName"), QString());
    production.setValue(QStringLiteral("OK"), 5);
    production.setValue(QStringLiteral("NG"), 2);
    production.sync();
    const QByteArray production_bytes = read_file(production.fileName());
    const struct {
        QStringList args;
        int ok, ng;
    } cases[] = {
        {{QStringLiteral("--sim"), QStringLiteral("--session"), QStringLiteral("sim")}, 0, 0},
        {{QStringLiteral("--session"), QStringLiteral("camera")}, 5, 2},
    };
    for (const auto &c : cases) {
        const QString events = c.args.last() + QStringLiteral("/segments/000001/events.jsonl");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.start(record_binary, c.args);
        ASSERT_TRUE(p.waitForStarted(10000));
        for (int i = 0; i < 200 && !read_file(events).contains("\"update\""); ++i)
            QThread::msleep(50);
        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(30000));
        bool seen = false;
        for (const SessionEvent &e : parse_events(read_file(events)).events)
            if (e.type == QLatin1String("counters")) {
                seen = true;
                EXPECT_EQ(e.fields.value(QStringLiteral("ok")).toInt(), c.ok) << c.args.join(' ').toStdString();
                EXPECT_EQ(e.fields.value(QStringLiteral("ng")).toInt(), c.ng) << c.args.join(' ').toStdString();
            }
        EXPECT_TRUE(seen) << c.args.join(' ').toStdString();
    }
    EXPECT_EQ(read_file(production.fileName()), production_bytes);
}

} // namespace

namespace {

// Runs `argv` (bytes, as a shell would pass them) with stdout and stderr into files; the
// process id, for a caller that ends it itself, or -1.
pid_t spawn_bytes(const std::vector<std::string> &argv, const std::string &out, const std::string &err)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0].c_str(), &files, nullptr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

int exit_code(pid_t pid)
{
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string file_text(const std::string &path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace

// A session folder is named by its bytes: a name that is no valid text is recorded into and
// replayed from as given, never as U+FFFD; and a damaged PNG of a session adds no line of
// libpng's to the replay's own.
TEST_F(SessionTest, FoldersNamedByBytesThatAreNoValidTextRecordAndReplay)
{
    namespace fs = std::filesystem;
    record_checked_line(65 * 3 + 40, [](long long) {});
    const Replay original = replay(folder);
    ASSERT_EQ(original.status, 0) << original.err.toStdString();
    ASSERT_GE(original.verdicts.size(), 3u);
    const std::string tool = QFile::encodeName(replay_binary).toStdString();
    const auto verdicts_in = [](const std::string &out) {
        return Replay::parse(QByteArray::fromStdString(out)).verdicts;
    };

    const std::string copy = "copy\xE9";
    fs::copy(QFile::encodeName(folder).toStdString(), copy);
    ASSERT_EQ(exit_code(spawn_bytes({tool, copy}, "out.txt", "err.txt")), 0) << file_text("err.txt");
    EXPECT_EQ(verdicts_in(file_text("out.txt")), original.verdicts);
    EXPECT_EQ(file_text("err.txt"), "");

    // The master image cut short: the station judges without it, and only the replay speaks.
    const std::string cut = "cut\xE9";
    fs::copy(copy, cut);
    fs::resize_file(cut + "/master-0001.png", 60);
    ASSERT_EQ(exit_code(spawn_bytes({tool, cut}, "out.txt", "err.txt")), 0) << file_text("err.txt");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_UNDEFINED__)
    EXPECT_EQ(file_text("err.txt").find("libpng"), std::string::npos) << file_text("err.txt");
#endif

    // Session files without session.json: a damaged session, named by its bytes.
    fs::remove(cut + "/session.json");
    ASSERT_EQ(exit_code(spawn_bytes({tool, cut}, "out.txt", "err.txt")), 3);
    EXPECT_NE(file_text("err.txt").find(cut + " holds a session's files"), std::string::npos) << file_text("err.txt");

    // Recorded by the program into such a folder, and into one named relative to the working
    // folder that the replay leaves for its own, then replayed from it exactly.
    for (const std::string recorded : {"rec\xE9", "rec-plain"}) {
        // The recorder's test build opens the camera and starts checking by itself.
        qputenv("CAMERA_CHECK_RECORD_DRIVE", "1");
        const pid_t recorder_pid = spawn_bytes({RECORD_TEST_TOOL, "--sim", "--session", recorded}, "rec-out.txt", "rec-err.txt");
        qunsetenv("CAMERA_CHECK_RECORD_DRIVE");
        ASSERT_GT(recorder_pid, 0);
        // Frames of a second segment: the first ends as the station arms.
        const std::string events = recorded + "/segments/000002/events.jsonl";
        for (int i = 0; i < 600 && file_text(events).find("\"update\"") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(recorder_pid, SIGTERM);
        exit_code(recorder_pid);
        EXPECT_TRUE(fs::is_regular_file(recorded + "/session.json")) << file_text("rec-err.txt");
        ASSERT_EQ(exit_code(spawn_bytes({tool, recorded}, "out.txt", "err.txt")), 0) << file_text("err.txt");
        const Replay r = Replay::parse(QByteArray::fromStdString(file_text("out.txt")));
        EXPECT_TRUE(r.summary.value(QStringLiteral("exact")).toBool()) << recorded << ": " << file_text("out.txt");
        EXPECT_GT(r.summary.value(QStringLiteral("frames")).toInt(), 0) << recorded;
    }
    EXPECT_FALSE(fs::exists("rec\xEF\xBF\xBD"));
}

namespace {

// Ended by a signal (Ctrl-C, kill), the recorder completes the session before the process ends
// by that signal, as the station would.
TEST(RecordProgram, ASignalClosesTheSessionBeforeTheProcessEnds)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(record_binary, {QStringLiteral("--sim"), QStringLiteral("--session"), QStringLiteral("s")});
    ASSERT_TRUE(p.waitForStarted(10000));
    // The window is up once the timers tick: their events reach the first segment's events.jsonl.
    for (int i = 0; i < 200 && !read_file(QStringLiteral("s/segments/000001/events.jsonl")).contains("\"update\""); ++i)
        QThread::msleep(50);
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);
    SessionInfo info;
    std::string error;
    ASSERT_TRUE(parse_session_info(read_file(QStringLiteral("s/session.json")), info, error)) << error;
    EXPECT_TRUE(info.closed_cleanly);
    const QString segment = QStringLiteral("s/segments/000001/");
    EXPECT_TRUE(read_file(segment + "events.jsonl").endsWith("\n"));
    EXPECT_NE(read_file(segment + "events.jsonl").indexOf("{\"event\":\"end\""), -1);
    EXPECT_TRUE(QFileInfo::exists(segment + "segment.json"));
}

} // namespace

TEST(LibAvVideoWriterTest, RefusesWhatItCannotWriteWithTheReason)
{
    const LosslessCodec &codec = lossless_codec_for(cv::Size(64, 48));
    LosslessCodec missing = codec;
    missing.encoder = "no-such-encoder";
    const QTemporaryDir scratch;
    const std::string in_scratch = QFile::encodeName(scratch.path()).toStdString() + "/frames.mkv";
    const std::string nowhere = QFile::encodeName(scratch.path()).toStdString() + "/not-there/frames.mkv";
    struct Case {
        const char *name;
        std::string path;
        const LosslessCodec &codec;
        cv::Mat frame;
        const char *reason;
    } cases[] = {
        {"a folder that is not there", nowhere, codec, cv::Mat(48, 64, CV_8UC3), "cannot create"},
        {"an encoder FFmpeg lacks", in_scratch, missing, cv::Mat(48, 64, CV_8UC3), "no-such-encoder"},
        {"a frame of another size", in_scratch, codec, cv::Mat(48, 66, CV_8UC3), "another size"},
        {"a grey frame", in_scratch, codec, cv::Mat(48, 64, CV_8UC1), "another size or type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LibAvVideoWriter writer;
        std::string error;
        if (writer.open(c.path, cv::Size(64, 48), 30, c.codec, error)) {
            EXPECT_FALSE(writer.write(c.frame, error));
        }
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}
