// What replaying footage costs per frame, next to the OpenCV work no frame can do without.
//
// The kernels of one analysed frame: bilateralFilter (d 5, sigmas 90 / 90), BGR2HSV, inRange,
// RGB2GRAY of the check region, matchTemplate (TM_SQDIFF_NORMED), normalize, minMaxLoc.
//
// BM_FrameKernels  the kernels alone, frame after frame of the recorded line.
// BM_StationPass   the station run as the replay runs it (same window and slots, offscreen and
//                  unpainted, ticks by footage time), with the kernels timed on the same frame
//                  right before each pass: both see the same machine at the same moment, so
//                  "x_kernels" holds even on a busy machine.
// BM_Replay        the built camera-check-replay on the recorded footage: its own median, p90
//                  and max, and the kernels' median measured right after it.
// Each at 640 x 480 (the line's own size) and 1280 x 720 (the line scaled up).
//
// camera-check-replay is the one this build made, or the one CAMERA_CHECK_REPLAY points to;
// BM_Replay is skipped when that is missing.
#include "station/audio.h"
#include "station/mainwindow.h"
#include "station/station.h"
#include "core/master_file.h"
#include "sim/sim_camera.h"
#include "harness/headless.h"
#include "harness/scripted_camera.h"
#include "core/replay_clock.h"
#include "core/camera.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMediaPlayer>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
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
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const cv::Rect check_region(300, 141, 170, 159);  // the default configuration's regions
const cv::Rect master_region(380, 185, 60, 77);
constexpr long long footage_frames = 3 * 195;     // three parts of the line
const FrameRate footage_rate{30, 1};              // the line's own rate, as recorded

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

cv::Mat line_frame(long long k, cv::Size size)
{
    cv::Mat rendered, frame;
    SimulatedLine().render(k, rendered);
    if (rendered.size() == size)
        return rendered;
    cv::resize(rendered, frame, size, 0, 0, cv::INTER_LINEAR);
    return frame;
}

// The kernels of one frame, timed; the mask's 24-bit picture that the search reads is made
// between the two timed halves, since it is the station's own step and no kernel it needs.
struct Kernels {
    cv::Mat master, filtered, hsv, mask, picture, grey, result;

    double run(const cv::Mat &frame)
    {
        const auto t0 = Clock::now();
        cv::bilateralFilter(frame, filtered, 5, 90, 90);
        cv::cvtColor(filtered, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(0, 0, 130, 0), cv::Scalar(300, 300, 300, 0), mask);
        const auto t1 = Clock::now();
        cv::cvtColor(mask, picture, cv::COLOR_GRAY2RGB);
        const auto t2 = Clock::now();
        cv::cvtColor(picture(check_region), grey, cv::COLOR_RGB2GRAY);
        cv::matchTemplate(grey, master, result, cv::TM_SQDIFF_NORMED);
        cv::normalize(result, result, 0, 1, cv::NORM_MINMAX, -1);
        double lo = 0, hi = 0;
        cv::Point lo_at, hi_at;
        cv::minMaxLoc(result, &lo, &hi, &lo_at, &hi_at);
        benchmark::DoNotOptimize(hi);
        return ms_between(t0, t1) + ms_between(t2, Clock::now());
    }
};

// A folder taught for the line at one size: Master.txt with the default regions, find.png cut
// from the mask of an OK part at rest, and the line recorded as MJPG at the highest quality.
struct Footage {
    fs::path folder;
    fs::path video;
    cv::Mat master;
};

const Footage &footage_for(cv::Size size)
{
    static std::map<std::pair<int, int>, Footage> made;
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/replay-bench-XXXXXX"));
    Footage &f = made[{size.width, size.height}];
    if (!f.folder.empty())
        return f;
    f.folder = fs::path(root.path().toStdString()) / (std::to_string(size.width) + "x" + std::to_string(size.height));
    fs::create_directories(f.folder);
    std::ofstream(f.folder / "Master.txt", std::ios::binary) << format_master_text(default_config()).toStdString();
    Kernels k;
    k.master = cv::Mat(master_region.size(), CV_8UC1, cv::Scalar(0));
    k.run(line_frame(35, size));
    f.master = k.mask(master_region).clone();
    cv::imwrite((f.folder / "find.png").string(), f.master);
    f.video = f.folder / "line.avi";
    cv::VideoWriter writer(f.video.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), double(footage_rate.num) / double(footage_rate.den), size);
    writer.set(cv::VIDEOWRITER_PROP_QUALITY, 100);
    for (long long k = 0; k < footage_frames; ++k)
        writer.write(line_frame(k, size));
    return f;
}

cv::Size size_of(const benchmark::State &state)
{
    return cv::Size(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
}

void BM_FrameKernels(benchmark::State &state)
{
    const Footage &f = footage_for(size_of(state));
    Kernels kernels;
    kernels.master = f.master;
    cv::VideoCapture file(f.video.string(), cv::CAP_FFMPEG);
    cv::Mat frame;
    std::vector<double> ms;
    for (auto _ : state) {
        if (!file.read(frame)) {
            file.set(cv::CAP_PROP_POS_FRAMES, 0);
            file.read(frame);
        }
        ms.push_back(kernels.run(frame));
        state.SetIterationTime(ms.back() / 1000.0);
    }
    state.counters["median_ms"] = percentile(ms, 50);
    state.counters["p90_ms"] = percentile(ms, 90);
}
BENCHMARK(BM_FrameKernels)->Args({640, 480})->Args({1280, 720})->UseManualTime()->Unit(benchmark::kMillisecond);

// The footage to the station, the replay's way: Start clicked and Show_Teach unticked before
// the first frame, ticks at footage time; the kernels alone timed on each frame first.
class InterleavedCamera : public ScriptedCamera
{
public:
    InterleavedCamera(const Footage &f, Station station) : footage_(f), station_(station)
    {
        kernels_.master = f.master;
    }

    std::vector<double> station_ms, kernel_ms;

private:
    bool start() override { return file_.open(footage_.video.string(), cv::CAP_FFMPEG); }
    void stop() override { file_.release(); }
    bool next_frame(cv::OutputArray image) override
    {
        if (next_ > 0)
            station_ms.push_back(ms_between(handed_, Clock::now()));
        else
            start_checking();
        if (!file_.read(frame_)) {
            ticks_through(next_);
            close();
            return false;
        }
        ticks_through(next_);
        kernel_ms.push_back(kernels_.run(frame_));
        image.assign(frame_);
        ++next_;
        handed_ = Clock::now();
        return true;
    }

    void start_checking()
    {
        station_.click(QLatin1String(widget_name::start));
        station_.click_to(QLatin1String(widget_name::show_teach), false);
    }
    void ticks_through(long long k)
    {
        run_ticks_due(tick_, k, footage_rate, [this](long long) { station_.tick(); });
    }

    const Footage &footage_;
    Station station_;
    Kernels kernels_;
    cv::VideoCapture file_;
    cv::Mat frame_;
    long long next_ = 0, tick_ = 1;
    Clock::time_point handed_;
};

void BM_StationPass(benchmark::State &state)
{
    const Footage &f = footage_for(size_of(state));
    // The station reads its configuration and master image from the working folder.
    const QString home = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(f.folder.string()));
    std::vector<double> station, kernels;
    for (auto _ : state) {
        MainWindow window;
        take_over_timers();
        stop_prompt();
        Station door(window);
        InterleavedCamera camera(f, door);
        use_camera(&camera);
        window.show();
        window.setUpdatesEnabled(false);
        door.open_camera();
        use_camera(nullptr);
        if (door.cycle_signals().cycle.check_on == 1)
            door.click(QLatin1String(widget_name::start));  // the next round starts from checking off again
        station.insert(station.end(), camera.station_ms.begin(), camera.station_ms.end());
        kernels.insert(kernels.end(), camera.kernel_ms.begin(), camera.kernel_ms.end());
        state.SetIterationTime(percentile(camera.station_ms, 50) / 1000.0);
    }
    QDir::setCurrent(home);
    const double s = percentile(station, 50), k = percentile(kernels, 50);
    state.counters["station_median_ms"] = s;
    state.counters["station_p90_ms"] = percentile(station, 90);
    state.counters["kernels_median_ms"] = k;
    state.counters["kernels_p90_ms"] = percentile(kernels, 90);
    state.counters["x_kernels"] = k > 0 ? s / k : 0;
}
BENCHMARK(BM_StationPass)->Args({640, 480})->Args({1280, 720})->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

std::string replay_tool()
{
    if (const char *given = std::getenv("CAMERA_CHECK_REPLAY"))
        return given;
    return REPLAY_TOOL;
}

double number_after(const std::string &text, const std::string &key)
{
    const size_t at = text.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + key.size() + 3);
}

void BM_Replay(benchmark::State &state)
{
    const std::string tool = replay_tool();
    if (!fs::exists(tool)) {
        state.SkipWithError((tool + " is not built").c_str());
        return;
    }
    const Footage &f = footage_for(size_of(state));
    const std::string command = "cd '" + f.folder.string() + "' && '" + tool + "' --show-teach off line.avi";
    std::string summary;
    for (auto _ : state) {
        std::string out;
        FILE *p = popen(command.c_str(), "r");
        if (!p) {
            state.SkipWithError("cannot start the replay");
            return;
        }
        char buffer[4096];
        for (size_t got; (got = fread(buffer, 1, sizeof buffer, p)) > 0;)
            out.append(buffer, got);
        const size_t at = out.find("\"event\":\"summary\"");
        if (pclose(p) != 0 || at == std::string::npos) {
            state.SkipWithError("the replay failed");
            return;
        }
        summary = out.substr(at);
        state.SetIterationTime(number_after(summary, "median") / 1000.0);
    }
    Kernels kernels;
    kernels.master = f.master;
    cv::VideoCapture file(f.video.string(), cv::CAP_FFMPEG);
    std::vector<double> ms;
    for (cv::Mat frame; file.read(frame);)
        ms.push_back(kernels.run(frame));
    const double median = number_after(summary, "median"), k = percentile(ms, 50);
    state.counters["median_ms"] = median;
    state.counters["p90_ms"] = number_after(summary, "p90");
    state.counters["max_ms"] = number_after(summary, "max");
    state.counters["kernels_median_ms"] = k;
    state.counters["x_kernels"] = k > 0 ? median / k : 0;
}
BENCHMARK(BM_Replay)->Args({640, 480})->Args({1280, 720})->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // The in-process station counts verdicts: into a store of the benchmark's own.
    const HeadlessProcess process(argc, argv, QStringLiteral("replay-bench-settings"), ScratchFolders::SettingsOnly,
                                  PromptAudio::Undecoded);
    if (!process.valid())
        return 2;
    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("nproc", std::to_string(std::thread::hardware_concurrency()));
    benchmark::AddCustomContext("opencv_threads", std::to_string(cv::getNumThreads()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
