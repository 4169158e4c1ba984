// The station's checkpoint: taken between two frames of a run on the simulated line (before a
// part, mid-part, mid-drag), written to a folder, read back and restored into a fresh window, it
// makes that window judge the same frames and ticks exactly as the first did: the same verdicts
// at the same frames, the same signals after every frame.
#include "support/station_fixture.h"

#include "core/checkpoint.h"
#include "core/search.h"
#include "harness/headless.h"
#include "station/station.h"

#include <QHash>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <map>
#include <sstream>
#include <string>

namespace {

// Everything the door shows of the station after a frame, as one comparable line.
std::string signals_of(const Station &station)
{
    std::ostringstream out;
    const StationSignals s = station.cycle_signals();
    const CycleState &c = s.cycle;
    out << "check_on " << c.check_on << " raw " << c.part_in_raw << " armed " << c.verdict_armed << " states";
    for (int i = 0; i < 3; ++i)
        out << ' ' << c.state[i] << '/' << c.runs[i].on_run << '/' << c.runs[i].off_run;
    out << " matched " << s.matched << " match " << s.match.left << ',' << s.match.top << ',' << s.match.right << ','
        << s.match.bottom << " black " << s.black_count << " ok " << s.ok_count << " ng " << s.ng_count << " camera "
        << s.camera_open;
    const StationDrag d = station.drag();
    out << " drag " << d.active << d.moved << ' ' << d.x1 << ',' << d.y1 << ',' << d.x2 << ',' << d.y2 << " bounds "
        << d.bounds.left << ',' << d.bounds.top << ',' << d.bounds.right << ',' << d.bounds.bottom << " values";
    for (const int v : station.values())
        out << ' ' << v;
    const StationWidgets w = station.widgets();
    out << " widgets " << w.show_teach << w.show_check << w.filter << int(w.teach) << ' ' << w.tab << ' '
        << w.label_width << 'x' << w.label_height;
    const QImage &view = station.view_image();
    out << " view " << view.width() << 'x' << view.height() << ' '
        << qHashBits(view.constBits(), size_t(view.sizeInBytes()), 1);
    return out.str();
}

class CheckpointTest : public StationTest
{
protected:
    // The operator and the timers before global frame `n`: the two timers out of phase, checking
    // switched on, the master image taught again with a drag while a part rests.
    void script(Station &station, long long n)
    {
        if (n % 3 == 0)
            station.main1();
        if (n % 3 == 2)
            station.update();
        const QPoint origin = station.picture_origin();
        if (n == 1) {
            // NG after 30 frames without the mark: the line's parts rest for 60.
            station.set_spin(QStringLiteral("wait_ng"), 300);
            station.click(QLatin1String(widget_name::config_save));
        }
        if (n == 6)
            station.click(QLatin1String(widget_name::start));
        if (n == drag_press) {
            station.choose(QLatin1String(widget_name::teach_master), true);
            station.mouse(QEvent::MouseButtonPress, origin + QPoint(380, 185), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        }
        if (n == drag_press + 3)
            station.mouse(QEvent::MouseMove, origin + QPoint(440, 262), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        if (n == drag_press + 9)
            station.click(QLatin1String(widget_name::capture));
    }

    // Runs global frames from..to-1 on a window that stands as it should before frame `from`,
    // recording the signals after every frame (before the script of the next one runs) and
    // handing the checkpoints taken at `take` out.
    std::map<long long, std::string> run(long long from, long long to, const std::vector<long long> &take = {},
                                         std::map<long long, StationCheckpoint> *taken = nullptr)
    {
        std::map<long long, std::string> seen;
        Station station(*window);
        SimCamera camera(line, SimCamera::Pacing::Driven);
        camera.alter_frame = [this, from](long long n, cv::Mat &frame) { line.render(from + n, frame); };
        camera.before_frame = [&](long long n) {
            const long long global = from + n;
            if (n > 0)
                seen[global] = signals_of(station);
            if (taken && std::find(take.begin(), take.end(), global) != take.end())
                (*taken)[global] = station.checkpoint();
            if (global >= to) {
                if (camera.isOpened())
                    station.open_camera();
                return;
            }
            script(station, global);
        };
        use_camera(&camera);
        window->show();
        station.open_camera();
        use_camera(nullptr);
        return seen;
    }

    const LineTiming timing{10, 60, 10, 15};
    SimulatedLine line{{true, false, true, false}, timing};
    const long long per_part = timing.frames_per_part();
    const long long drag_press = 2 * per_part + 30;  // the third part at rest
};

TEST_F(CheckpointTest, RestoredIntoAFreshWindowTheStationJudgesTheSameFramesExactlyAsBefore)
{
    teach_station();
    window.reset();
    make_window();
    const long long end = 4 * per_part;
    // Before checking starts, mid-part before and after its verdict, mid-drag, and while the
    // taught master image is new.
    const std::vector<long long> points = {4, 30, 50, per_part + 40, drag_press + 2, 3 * per_part + 20};
    std::map<long long, StationCheckpoint> taken;
    const std::map<long long, std::string> first = run(0, end, points, &taken);
    ASSERT_EQ(taken.size(), points.size());
    const StationSignals last = Station(*window).cycle_signals();
    ASSERT_GE(last.ok_count, 1);
    ASSERT_GE(last.ng_count, 1);
    EXPECT_EQ(taken[drag_press + 2].drag_active, 1);
    EXPECT_EQ(taken[30].cycle.check_on, 1);
    const QByteArray taught_again = taken[3 * per_part + 20].master_png;
    ASSERT_FALSE(taught_again.isEmpty());
    EXPECT_NE(taught_again, taken[30].master_png);

    int verdicts = 0;
    // Restored from the latest first, so that each window starts out of another moment's state.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) {
        const long long at = it->first;
        SCOPED_TRACE("checkpoint before frame " + std::to_string(at));
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        std::string error;
        ASSERT_TRUE(save_checkpoint(folder.path(), it->second, error)) << error;
        StationCheckpoint read;
        ASSERT_TRUE(load_checkpoint(folder.path(), read, error)) << error;
        EXPECT_EQ(format_checkpoint(read), format_checkpoint(it->second));

        // A fresh window on a working folder whose master image is another one.
        write_file(QString::fromLatin1(master_image_file),
                   read.master_png == taught_again ? taken[30].master_png : taught_again);
        window.reset();
        make_window();
        Station(*window).restore(read);
        EXPECT_EQ(signals_of(Station(*window)), first.at(at));

        const std::map<long long, std::string> again = run(at, std::min(end, at + 120));
        ASSERT_FALSE(again.empty());
        for (const auto &[frame, seen] : again)
            ASSERT_EQ(seen, first.at(frame)) << "after frame " << frame - 1;
        const StationSignals after = Station(*window).cycle_signals();
        verdicts += after.ok_count + after.ng_count - read.ok_count - read.ng_count;
    }
    // The windows held verdicts to judge again, not only quiet belt.
    EXPECT_GE(verdicts, 4);
}

TEST_F(CheckpointTest, RunningTimersComeBackAtTheirPhaseAndThenKeepTheirInterval)
{
    Station station(*window);
    Station::main1_timer()->start(100);
    Station::update_timer()->start(100);
    StationCheckpoint c = station.checkpoint();
    EXPECT_GT(c.main1_due_ms, 0);
    EXPECT_LE(c.main1_due_ms, 110);  // a coarse timer may run 5 % late
    c.main1_due_ms = 20;
    c.update_due_ms = 70;
    station.restore(c);
    EXPECT_LE(Station::main1_timer()->remainingTime(), 20);
    EXPECT_GT(Station::update_timer()->remainingTime(), 20);
    QSignalSpy fired(Station::main1_timer(), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(1000));
    EXPECT_EQ(Station::main1_timer()->interval(), 100);
    EXPECT_TRUE(Station::main1_timer()->isActive());

    // A stopped timer stays in the caller's hands.
    take_over_timers();
    station.restore(c);
    EXPECT_FALSE(Station::main1_timer()->isActive());
    EXPECT_EQ(station.checkpoint().main1_due_ms, -1);
}

TEST(CheckpointFormat, ATextThatIsNoCheckpointOfThisVersionIsRefusedWithItsReason)
{
    StationCheckpoint c;
    c.values = default_config();
    c.ok_count = 7;
    c.cycle.runs[2] = {3, 0};
    c.spin_boxes[1] = 12.5;
    const QByteArray good = format_checkpoint(c);
    StationCheckpoint back;
    QString master, view;
    std::string error;
    ASSERT_TRUE(parse_checkpoint(good, back, master, view, error)) << error;
    EXPECT_EQ(format_checkpoint(back), good);
    EXPECT_TRUE(master.isEmpty());

    const struct {
        const char *from, *to, *reason;
    } cases[] = {
        {"\"version\": 1", "\"version\": 2", "format version 2"},
        {"\"ok\": 7", "\"ok\": 7.5", "ok is missing"},
        {"\"master_image\": null", "\"master_image\": \"../Master.txt\"", "names a file other than find.png"},
        {"\"camera_open\": 0", "\"camera_open\": 2", "camera_open"},
        {"camera-check checkpoint", "something else", "not a checkpoint"},
    };
    for (const auto &k : cases) {
        QByteArray bad = good;
        ASSERT_TRUE(bad.contains(k.from)) << k.from;
        bad.replace(k.from, k.to);
        EXPECT_FALSE(parse_checkpoint(bad, back, master, view, error)) << k.to;
        EXPECT_NE(error.find(k.reason), std::string::npos) << error;
    }
}

} // namespace
