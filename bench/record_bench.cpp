// The recording's cost to the station and what its writer keeps up with.
//
// BM_CaptureLoop: the capture loop's period (read to read: the station's filtered pass, the
// search and the event processing) with the camera handed straight to the station and with the
// recorder's camera and writer in between, at 640 x 480 and 1920 x 1080. The frames come at
// once, as fast as the loop asks, so the writer falls behind and drops: the point is that the
// loop does not wait for it. recording_per_plain is the ratio of the two periods in one run.
// BM_Encode: plain cv::VideoWriter (FFmpeg, FFV1 or HuffYUV) against the session's writer
// thread, frames per second through each: what the disk side sustains.
// BM_PacedRecording: a camera that delivers at a fixed rate (30 or 15 fps) for ten seconds,
// recorded: frames dropped from the recording. Run it under `taskset -c 0,1` for two cores.
//
// Frames: the simulated line at 640 x 480 (with its sensor noise); at 1920 x 1080 the same
// picture scaled up with fresh noise of the same strength, since a lossless codec's cost
// depends on the noise it has to keep.
#include "station/mainwindow.h"
#include "station/station.h"
#include "sim/sim_camera.h"
#include "harness/headless.h"
#include "harness/scripted_camera.h"
#include "tools/session/session_recorder.h"
#include "tools/session/session_writer.h"
#include "core/camera.h"

#include <QDir>
#include <QFile>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

namespace {

MainWindow *window;
QString scratch_folder;
int sessions;

// Thirty frames of the line (an OK part arriving and at rest), at the size asked for.
std::vector<cv::Mat> line_frames(int width, int height)
{
    const SimulatedLine line;
    cv::RNG rng(7);
    std::vector<cv::Mat> frames;
    for (int k = 0; k < 30; ++k) {
        cv::Mat frame;
        line.render(k * 2, frame);
        if (frame.cols != width || frame.rows != height) {
            cv::resize(frame, frame, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
            cv::Mat noise(frame.size(), CV_16SC3);
            rng.fill(noise, cv::RNG::NORMAL, 0, 2);
            cv::Mat wide;
            frame.convertTo(wide, CV_16SC3);
            wide += noise;
            wide.convertTo(frame, CV_8UC3);
        }
        frames.push_back(frame);
    }
    return frames;
}

// Hands over the frames in turn, at once or paced; `hook` runs before each read.
class FrameFeeder : public ScriptedCamera
{
public:
    FrameFeeder(std::vector<cv::Mat> frames, double fps)
        : frames_(std::move(frames))
        , period_(fps > 0 ? 1.0 / fps : 0.0)
    {
    }

    std::function<void()> hook;

private:
    bool start() override
    {
        started_ = std::chrono::steady_clock::now();
        next_ = 0;
        return true;
    }
    bool next_frame(cv::OutputArray image) override
    {
        if (period_ > 0)
            std::this_thread::sleep_until(started_
                                          + std::chrono::microseconds(static_cast<long long>(next_ * period_ * 1e6)));
        if (hook)
            hook();
        if (!opened())
            return false;  // closed from the hook
        frames_[size_t(next_ % static_cast<long long>(frames_.size()))].copyTo(image);
        ++next_;
        return true;
    }

    std::vector<cv::Mat> frames_;
    double period_;
    long long next_ = 0;
    std::chrono::steady_clock::time_point started_;
};

QString new_session_folder()
{
    const QString folder = scratch_folder + QStringLiteral("/session-%1").arg(++sessions);
    QDir().mkpath(folder);
    return folder;
}

void remove_session(const QString &folder)
{
    QDir(folder).removeRecursively();
}

// Runs the capture loop on `feeder`, `frames` frames after a warm-up, calling `each(seconds)`
// with every read-to-read period.
void run_loop(FrameFeeder &feeder, cv::VideoCapture &camera, long long frames,
              const std::function<void(double)> &each)
{
    Station station(*window);
    long long seen = 0;
    std::chrono::steady_clock::time_point last;
    feeder.hook = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (seen > 30)
            each(std::chrono::duration<double>(now - last).count());
        last = now;
        if (++seen > frames + 30)
            station.open_camera();
    };
    use_camera(&camera);
    station.open_camera();
    use_camera(nullptr);
}

void set_up_station()
{
    Station station(*window);
    station.set_checked(QLatin1String(widget_name::filter), true);
    station.set_checked(QLatin1String(widget_name::show_check), true);
    station.set_checked(QLatin1String(widget_name::show_teach), false);
}

struct RecordedRun {
    long long dropped = 0;
    long long written = 0;
};

// Runs `frames` frames of the capture loop with a recorder attached, in a session folder that
// is removed afterwards. False, with the benchmark skipped, when the recording cannot begin.
bool run_recorded(benchmark::State &state, FrameFeeder &feeder, long long frames,
                  const std::function<void(double)> &each, RecordedRun &run)
{
    const QString folder = new_session_folder();
    SessionRecorder recorder(folder);
    std::string error;
    if (!recorder.begin(error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    RecordingCamera camera(feeder, recorder);
    recorder.attach(Station(*window));
    run_loop(feeder, camera, frames, each);
    recorder.close();
    run.dropped = recorder.writer().frames_dropped();
    run.written = recorder.writer().frames_written();
    remove_session(folder);
    return true;
}

void BM_CaptureLoop(benchmark::State &state)
{
    const bool recording = state.range(2) != 0;
    set_up_station();
    FrameFeeder feeder(line_frames(int(state.range(0)), int(state.range(1))), 0);
    double total = 0;
    long long periods = 0;
    long long dropped = 0;
    for (auto _ : state) {
        const auto each = [&](double s) {
            total += s;
            ++periods;
        };
        if (recording) {
            RecordedRun run;
            if (!run_recorded(state, feeder, 150, each, run))
                break;
            dropped += run.dropped;
        } else {
            run_loop(feeder, feeder, 150, each);
        }
        state.SetIterationTime(total / double(std::max(1ll, periods)) * 150);
    }
    state.counters["loop_ms"] = total / double(std::max(1ll, periods)) * 1e3;
    state.counters["dropped_per_frame"] = double(dropped) / double(std::max(1ll, periods));
}
BENCHMARK(BM_CaptureLoop)
    ->ArgNames({"w", "h", "recording"})
    ->Args({640, 480, 0})->Args({640, 480, 1})->Args({1920, 1080, 0})->Args({1920, 1080, 1})
    ->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

const char *fourcc_name(int64_t index)
{
    return index == 0 ? "FFV1" : "HFYU";
}

// Frames per second through a plain VideoWriter and through the session's writer thread.
void BM_Encode(benchmark::State &state)
{
    const std::string fourcc = fourcc_name(state.range(2));
    const std::vector<cv::Mat> frames = line_frames(int(state.range(0)), int(state.range(1)));
    const int count = 60;
    double plain_s = 0, writer_s = 0;
    long long bytes = 0;
    for (auto _ : state) {
        const QString folder = new_session_folder();
        const std::string path = QFile::encodeName(folder + QStringLiteral("/plain.mkv")).toStdString();
        auto t0 = std::chrono::steady_clock::now();
        {
            cv::VideoWriter plain(path, cv::CAP_FFMPEG,
                                  cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]), 30.0,
                                  frames[0].size(), true);
            for (int i = 0; i < count; ++i)
                plain.write(frames[size_t(i) % frames.size()]);
        }
        plain_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bytes += QFile(QString::fromStdString(path)).size();

        // The session's writer picks its codec by size: compare like with like only.
        if (lossless_fourcc_for(frames[0].size()) == fourcc) {
            SessionWriter writer(folder);
            std::string error;
            writer.start(error);
            t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < count; ++i) {
                while (writer.frame(frames[size_t(i) % frames.size()]) != SessionWriter::FrameResult::Queued)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            writer.finish();
            writer_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        state.SetIterationTime(plain_s / double(state.iterations() ? state.iterations() : 1));
        remove_session(folder);
    }
    const double runs = double(state.iterations());
    state.counters["plain_fps"] = count * runs / plain_s;
    state.counters["ms_per_frame"] = plain_s / (count * runs) * 1e3;
    state.counters["bytes_per_frame"] = double(bytes) / (count * runs);
    if (writer_s > 0) {
        state.counters["writer_fps"] = count * runs / writer_s;
        state.counters["writer_per_plain"] = writer_s / plain_s;
    }
}
BENCHMARK(BM_Encode)
    ->ArgNames({"w", "h", "ffv1_0_hfyu_1"})
    ->Args({320, 240, 0})->Args({320, 240, 1})->Args({640, 480, 0})->Args({640, 480, 1})
    ->Args({1920, 1080, 0})->Args({1920, 1080, 1})
    ->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ten seconds of a camera at a fixed rate, recorded: what the recording keeps and drops.
void BM_PacedRecording(benchmark::State &state)
{
    const double fps = double(state.range(2));
    const long long frames = static_cast<long long>(fps * 10);
    set_up_station();
    FrameFeeder feeder(line_frames(int(state.range(0)), int(state.range(1))), fps);
    long long dropped = 0, written = 0;
    double late = 0;
    for (auto _ : state) {
        double longest = 0;
        RecordedRun run;
        if (!run_recorded(state, feeder, frames, [&](double s) { longest = std::max(longest, s); }, run))
            break;
        dropped += run.dropped;
        written += run.written;
        late = std::max(late, longest * fps);
        state.SetIterationTime(double(frames) / fps);
    }
    state.counters["frames_dropped"] = double(dropped) / double(state.iterations());
    state.counters["frames_written"] = double(written) / double(state.iterations());
    // The longest read-to-read period in frame periods: above 1 the station itself fell behind.
    state.counters["longest_period_in_frames"] = late;
}
BENCHMARK(BM_PacedRecording)
    ->ArgNames({"w", "h", "fps"})
    ->Args({640, 480, 30})->Args({1920, 1080, 30})->Args({1920, 1080, 25})->Args({1920, 1080, 20})
    ->Args({1920, 1080, 15})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 1);
    // The window reads and writes "Master.txt" and the counter store, the sessions go to disk:
    // all of it in the process's own folder (TMPDIR chooses the disk).
    const HeadlessProcess process(argc, argv, QStringLiteral("camera-check-bench"), ScratchFolders::WholeProcess,
                                  PromptAudio::Undecoded);
    if (!process.valid())
        return 2;
    scratch_folder = QDir::currentPath();
    MainWindow w;
    take_over_timers();  // ticks are not part of a pass
    w.show();
    window = &w;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
