// The station's work per frame with the mask made only where the picture is read, against the
// same pass over the whole frame and against a plain Python/OpenCV script of the same pipeline
// (bench/peer_pipeline.py), on footage of the simulated line at four sizes: the 640 x 480 line
// in the top-left corner, the rest of each frame other moments of the line. The default
// configuration's regions, the master image cut from the line's mask. Run it on the cores the
// peer is to get as well, e.g. `taskset -c 0,1 bench/region_bench`: the peer runs as a child
// and inherits them.
//
// BM_Peer/W/H            the script on the footage: its per-frame work (decoding excluded) and
//                        its whole run (decoding included).
// BM_Pass/W/H/live/whole the station's pass (the peer run again right after it) as the replay runs it (live 0: nothing shown, the
//                        label's part not made) or as the live station runs it (live 1: shown,
//                        the label repainted offscreen), with the mask made only where read
//                        (whole 0) or over the whole frame (whole 1). x_peer: how many times
//                        faster than the peer; x_640: the cost against the same pass at 640 x 480.
// BM_WholeRun/W/H/ahead  the replay's whole run, decoding included, with the frames decoded on
//                        the replay's own thread ahead of the station (ahead 1) or in turn (0).
#include "harness/headless.h"
#include "station/audio.h"
#include "station/mainwindow.h"
#include "station/station.h"
#include "core/master_file.h"
#include "sim/sim_camera.h"
#include "tools/replay/footage.h"
#include "tools/replay/replay_camera.h"
#include "core/camera.h"
#include "core/region_mask.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMediaPlayer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long long pass_frames = 200;       // an OK part arriving and judged
constexpr long long whole_run_frames = 3 * 195;  // three parts of the line

double median_of(std::vector<double> v, double p = 50)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * double(v.size())));
    return v[std::min(v.size() - 1, rank ? rank - 1 : 0)];
}

struct Folder {
    fs::path path;
    std::string video;
};

// A folder taught for the line (default Master.txt, find.png cut from the mask of an OK part at
// rest) with the footage of `frames` frames at `size`, MJPG at the highest quality.
const Folder &folder_for(cv::Size size, long long frames)
{
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/region-bench-XXXXXX"));
    static std::map<std::tuple<int, int, long long>, Folder> made;
    Folder &f = made[{size.width, size.height, frames}];
    if (!f.path.empty())
        return f;
    f.path = fs::path(root.path().toStdString())
           / (std::to_string(size.width) + "x" + std::to_string(size.height) + "_" + std::to_string(frames));
    fs::create_directories(f.path);
    std::ofstream(f.path / "Master.txt", std::ios::binary) << format_master_text(default_config()).toStdString();
    const ConfigValues d = default_config();
    cv::Mat bgr, filtered, hsv, mask;
    QImage picture;
    SimulatedLine().render(35, bgr);
    make_mask(bgr, mask_limits(d), filtered, hsv, mask, picture);
    picture.copy(d[MasterLeft], d[MasterTop], d[MasterRight] - d[MasterLeft], d[MasterBottom] - d[MasterTop])
        .save(QString::fromStdString((f.path / "find.png").string()));
    f.video = (f.path / "line.avi").string();
    cv::VideoWriter writer(f.video, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, size);
    writer.set(cv::VIDEOWRITER_PROP_QUALITY, 100);
    const SimulatedLine line;
    cv::Mat frame;
    for (long long k = 0; k < frames; ++k) {
        render_line_within(line, k, size, cv::Point(), frame);
        writer.write(frame);
    }
    return f;
}

cv::Size size_of(const benchmark::State &state)
{
    return cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

// --- the peer ---

struct PeerResult {
    double median_ms = 0, p90_ms = 0, total_s = 0;
    long long frames = 0, matches = 0;
};

double number_after(const std::string &text, const std::string &key)
{
    const size_t at = text.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 3);
}

std::map<std::pair<cv::Size::value_type, long long>, std::map<int, PeerResult>> peers;  // by width, frames

// The peer on the footage; `fresh` runs it again, right after the station's run it is set
// against, so that both see the machine as it is then.
const PeerResult *run_peer(cv::Size size, long long frames, std::string &error, bool fresh = false)
{
    PeerResult &r = peers[{size.width, frames}][size.height];
    if (r.frames > 0 && !fresh)
        return &r;
    const Folder &f = folder_for(size, frames);
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string command = "cd '" + f.path.string() + "' && " + python + " '" BENCH_SOURCE_DIR
                                "/peer_pipeline.py' line.avi";
    FILE *p = popen(command.c_str(), "r");
    if (!p) {
        error = "cannot start the peer";
        return nullptr;
    }
    std::string out;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, got);
    if (pclose(p) != 0 || out.find("median_ms") == std::string::npos) {
        error = "the peer failed (python3-opencv installed? scripts/install-deps.sh --bench)";
        return nullptr;
    }
    r.median_ms = number_after(out, "median_ms");
    r.p90_ms = number_after(out, "p90_ms");
    r.total_s = number_after(out, "total_s");
    r.frames = static_cast<long long>(number_after(out, "frames"));
    r.matches = static_cast<long long>(number_after(out, "matches"));
    return &r;
}

// --- the station ---

class VerdictLog : public ReplayObserver
{
public:
    void tick_done(const Station &, long long, long long, const char *verdict) override
    {
        if (verdict)
            verdicts += (verdicts.empty() ? "" : " ") + std::string(verdict);
    }
    std::string verdicts;
};

struct StationRun {
    std::vector<double> work_ms;
    double wall_s = 0;
    std::string verdicts;
};

// The footage through the station as the replay tool runs it, in this process.
bool run_station(const Folder &f, bool live, bool whole, bool ahead, StationRun &run)
{
    const QString home = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(f.path.string()));
    ::Footage footage;
    std::string error;
    if (!footage.open(f.video, error))
        return false;
    if (ahead)
        footage.read_ahead(2);
    MainWindow window;
    Station station(window);
    take_over_timers();
    stop_prompt();
    analyse_shown_area(live);
    analyse_whole_frame(whole);
    std::FILE *out = std::fopen("/dev/null", "w");
    ReplayWidgets widgets;
    widgets.show_teach = ReplayWidgets::Off;
    ReplayCamera camera(footage, FrameRate{30, 1}, widgets, station, out);
    VerdictLog log;
    camera.observe(&log);
    use_camera(&camera);
    window.show();
    window.setUpdatesEnabled(live);
    const auto started = Clock::now();
    station.open_camera();  // returns when the footage is over
    run.wall_s = std::chrono::duration<double>(Clock::now() - started).count();
    use_camera(nullptr);
    if (station.cycle_signals().cycle.check_on == 1)
        station.click(QLatin1String(widget_name::start));  // the next run starts with checking off again
    analyse_shown_area(true);
    analyse_whole_frame(false);
    std::fclose(out);
    QDir::setCurrent(home);
    run.work_ms = camera.work_ms();
    run.verdicts = log.verdicts;
    return camera.finished();
}

std::map<std::tuple<bool, bool>, double> median_at_640;  // by live, whole

void BM_Peer(benchmark::State &state)
{
    const cv::Size size = size_of(state);
    const long long frames = state.range(2);
    std::string error;
    const PeerResult *r = nullptr;
    for (auto _ : state) {
        r = run_peer(size, frames, error);
        if (!r) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(r->median_ms / 1000.0);
    }
    state.counters["median_ms"] = r->median_ms;
    state.counters["p90_ms"] = r->p90_ms;
    state.counters["total_s"] = r->total_s;
    state.counters["matches"] = double(r->matches);
}

void BM_Pass(benchmark::State &state)
{
    const cv::Size size = size_of(state);
    const bool live = state.range(2) != 0, whole = state.range(3) != 0;
    const Folder &f = folder_for(size, pass_frames);
    StationRun run;
    for (auto _ : state) {
        if (!run_station(f, live, whole, true, run)) {
            state.SkipWithError("the station did not play the footage to its end");
            return;
        }
        state.SetIterationTime(median_of(run.work_ms) / 1000.0);
    }
    const double median = median_of(run.work_ms);
    state.counters["median_ms"] = median;
    state.counters["p90_ms"] = median_of(run.work_ms, 90);
    if (size.width == 640)
        median_at_640[{live, whole}] = median;
    if (median_at_640.count({live, whole}))
        state.counters["x_640"] = median / median_at_640[{live, whole}];
    std::string error;
    if (const PeerResult *peer = run_peer(size, pass_frames, error, true)) {
        state.counters["peer_median_ms"] = peer->median_ms;
        state.counters["x_peer"] = peer->median_ms / median;
    }
    state.SetLabel(run.verdicts.empty() ? "no verdict" : run.verdicts);
}

void BM_WholeRun(benchmark::State &state)
{
    const cv::Size size = size_of(state);
    const bool ahead = state.range(2) != 0;
    const Folder &f = folder_for(size, whole_run_frames);
    StationRun run;
    for (auto _ : state) {
        if (!run_station(f, false, false, ahead, run)) {
            state.SkipWithError("the station did not play the footage to its end");
            return;
        }
        state.SetIterationTime(run.wall_s);
    }
    state.counters["total_s"] = run.wall_s;
    state.counters["work_median_ms"] = median_of(run.work_ms);
    std::string error;
    if (const PeerResult *peer = run_peer(size, whole_run_frames, error, true)) {
        state.counters["peer_total_s"] = peer->total_s;
        state.counters["x_peer"] = peer->total_s / run.wall_s;
    }
    state.SetLabel(run.verdicts.empty() ? "no verdict" : run.verdicts);
}

void sizes(benchmark::internal::Benchmark *b, std::vector<std::vector<int64_t>> extra)
{
    for (const auto &s : std::vector<std::pair<int, int>>{{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}})
        for (const auto &e : extra) {
            std::vector<int64_t> args{s.first, s.second};
            args.insert(args.end(), e.begin(), e.end());
            b->Args(args);
        }
}

BENCHMARK(BM_Peer)->Apply([](benchmark::internal::Benchmark *b) { sizes(b, {{pass_frames}}); })
    ->Args({1280, 720, whole_run_frames})->ArgNames({"w", "h", "frames"})
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pass)->Apply([](benchmark::internal::Benchmark *b) { sizes(b, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}); })
    ->ArgNames({"w", "h", "live", "whole"})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeRun)->Args({1280, 720, 0})->Args({1280, 720, 1})->ArgNames({"w", "h", "ahead"})
    ->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QTemporaryDir settings(QDir::tempPath() + QStringLiteral("/region-bench-settings-XXXXXX"));
    setenv("XDG_CONFIG_HOME", QFile::encodeName(settings.path()).constData(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    benchmark::AddCustomContext("cpus_allowed", std::to_string(CPU_COUNT(&allowed)));
    benchmark::AddCustomContext("opencv_threads", std::to_string(cv::getNumThreads()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
