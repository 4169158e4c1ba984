// The recording's cost to the station and what its writer keeps up with.
//
// BM_CaptureLoop: the capture loop's period (read to read: the station's filtered pass, the
// search and the event processing) with the camera handed straight to the station and with the
// recorder's camera and writer in between, at 640 x 480 and 1920 x 1080. The frames come at
// once, as fast as the loop asks, so the writer falls behind and drops: the point is that the
// loop does not wait for it. recording_per_plain is the ratio of the two periods in one run.
// BM_Codec/CODEC/WxH: each lossless codec the recording may use (lossless_codecs()), on its
// own: bytes a frame and an hour at 30 fps, the CPU time (all threads) and wall time to encode
// a frame and to decode it again through OpenCV's reader, as the replay reads a session, and
// whether every frame came back exact; the same for OpenCV's HuffYUV in the same run, as ratios.
// BM_PacedRecording/CODEC/WxH: a 30 fps camera for ten seconds into the station with the
// recorder attached and its writer thread on that codec: frames dropped from the recording.
// BM_SegmentedRecording: the same in segments of a second, with a small ring: what the switches
// from one segment to the next cost in dropped frames. The long run (memory, threads, open files
// and disk over hours) is the soak test segment_soak_test, RecordingForHours.
// Run the whole under `taskset -c 0,1` for two cores: the codecs' threads share them with the
// station.
//
// Frames: the simulated line at the size asked for, with fresh sensor noise of 2 grey levels
// in every frame (a lossless codec's cost and size are those of the noise it has to keep); 30
// frames of it, each with its own noise, repeated.
#include "station/mainwindow.h"
#include "station/station.h"
#include "sim/sim_camera.h"
#include "harness/headless.h"
#include "harness/scripted_camera.h"
#include "tools/session/session_index.h"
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
#include <ctime>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

namespace {

MainWindow *window;
QString scratch_folder;
int sessions;

// Thirty frames of the line at the size asked for, with fresh sensor noise of 2 grey levels in
// each: parts sliding in, at rest and sliding out, and bare conveyor.
const std::vector<cv::Mat> &line_frames(int width, int height)
{
    static std::map<std::pair<int, int>, std::vector<cv::Mat>> made;
    std::vector<cv::Mat> &frames = made[{width, height}];
    if (frames.empty()) {
        const SimulatedLine line = line_with(LineOptions{cv::Size(width, height), SensorNoise{2.0, 1}});
        for (int k = 0; k < 30; ++k) {
            cv::Mat frame;
            line.render(k * 7, frame);
            frames.push_back(frame);
        }
    }
    return frames;
}

double cpu_seconds()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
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
                  const std::function<void(double)> &each, RecordedRun &run, const LosslessCodec *codec = nullptr,
                  const std::function<void(const QString &)> &recorded = {}, const SegmentPlan *segments = nullptr)
{
    const QString folder = new_session_folder();
    SessionRecorder recorder(folder);
    if (segments)
        recorder.record_in_segments(*segments);
    std::string error;
    if (!recorder.begin(error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    if (codec)
        recorder.writer().use_codec(*codec);
    RecordingCamera camera(feeder, recorder);
    recorder.attach(Station(*window));
    run_loop(feeder, camera, frames, each);
    recorder.close();
    run.dropped = recorder.writer().frames_dropped();
    run.written = recorder.writer().frames_written();
    if (recorded)
        recorded(folder);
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

// One codec's cost on `frames`, `count` of them: encoded into a file, then decoded through
// OpenCV's FFmpeg reader as the replay does.
struct Coded {
    double encode_cpu = 0, encode_wall = 0, decode_cpu = 0, decode_wall = 0;
    long long bytes = 0;
    bool exact = true;
};

bool code(const LosslessCodec &codec, const std::vector<cv::Mat> &frames, int count, Coded &out, std::string &error)
{
    const QString folder = new_session_folder();
    const std::string path = QFile::encodeName(folder + QStringLiteral("/frames.mkv")).toStdString();
    const double cpu0 = cpu_seconds();
    const auto wall0 = std::chrono::steady_clock::now();
    if (codec.writer == LosslessCodec::Writer::OpenCv) {
        const std::string &f = codec.encoder;
        cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc(f[0], f[1], f[2], f[3]), 30.0,
                               frames[0].size(), true);
        if (!writer.isOpened()) {
            error = "OpenCV cannot write " + f;
            return false;
        }
        for (int i = 0; i < count; ++i)
            writer.write(frames[size_t(i) % frames.size()]);
    } else {
        LibAvVideoWriter writer;
        if (!writer.open(path, frames[0].size(), 30.0, codec, error))
            return false;
        for (int i = 0; i < count; ++i)
            if (!writer.write(frames[size_t(i) % frames.size()], error))
                return false;
        if (!writer.close(error))
            return false;
    }
    out.encode_cpu += cpu_seconds() - cpu0;
    out.encode_wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    out.bytes += QFile(QString::fromStdString(path)).size();

    // Decoded twice: timed as the replay reads, the decoder's threads working ahead, then compared.
    {
        cv::VideoCapture reader(path, cv::CAP_FFMPEG);
        cv::Mat frame;
        const double c0 = cpu_seconds();
        const auto w0 = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
            reader.read(frame);
        out.decode_cpu += cpu_seconds() - c0;
        out.decode_wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    cv::VideoCapture reader(path, cv::CAP_FFMPEG);
    cv::Mat frame;
    for (int i = 0; i < count; ++i) {
        const bool read = reader.read(frame);
        const cv::Mat &want = frames[size_t(i) % frames.size()];
        out.exact = out.exact && read && frame.size() == want.size() && frame.type() == want.type()
            && cv::norm(frame, want, cv::NORM_INF) == 0;
    }
    remove_session(folder);
    return true;
}

void BM_Codec(benchmark::State &state, const LosslessCodec &codec, cv::Size size)
{
    const std::vector<cv::Mat> &frames = line_frames(size.width, size.height);
    // OpenCV's HuffYUV, the recording's codec before these, as the yardstick.
    const LosslessCodec &reference = *lossless_codec_named("HuffYUV (OpenCV)");
    const int count = 60;
    Coded it, base;
    for (auto _ : state) {
        std::string error;
        // The yardstick right before, in the same conditions: the ratios hold on a busy machine.
        if (!code(reference, frames, count, base, error) || !code(codec, frames, count, it, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(it.encode_wall / double(state.iterations() + 1));
    }
    const double n = double(count) * double(state.iterations());
    state.counters["bytes_per_frame"] = double(it.bytes) / n;
    state.counters["MB_per_hour"] = double(it.bytes) / n * 30 * 3600 / 1e6;
    state.counters["encode_cpu_ms"] = it.encode_cpu / n * 1e3;
    state.counters["encode_wall_ms"] = it.encode_wall / n * 1e3;
    state.counters["decode_cpu_ms"] = it.decode_cpu / n * 1e3;
    state.counters["decode_wall_ms"] = it.decode_wall / n * 1e3;
    state.counters["exact"] = it.exact ? 1 : 0;
    state.counters["bytes_per_huffyuv"] = double(it.bytes) / double(base.bytes);
    state.counters["encode_cpu_per_huffyuv"] = it.encode_cpu / base.encode_cpu;
    state.counters["decode_cpu_per_huffyuv"] = it.decode_cpu / base.decode_cpu;
}

// The replay tool on the session in `folder`, on the cores this process has: its seconds, from
// start to exit, and the median of the station's own time a frame that it reports.
struct Replayed {
    double seconds = -1;
    double station_ms = 0;
};

Replayed replay_session(const QString &folder)
{
    const std::string command = std::string("'") + REPLAY_TOOL + "' '" + QFile::encodeName(folder).toStdString()
        + "' 2> /dev/null";
    Replayed r;
    const auto t0 = std::chrono::steady_clock::now();
    FILE *out = ::popen(command.c_str(), "r");
    if (!out)
        return r;
    std::string last;
    char line[4096];
    while (std::fgets(line, sizeof line, out))
        last = line;
    const int status = ::pclose(out);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (status != 0)
        return r;
    r.seconds = seconds;
    const size_t at = last.find("\"median\":");
    if (at != std::string::npos)
        r.station_ms = std::atof(last.c_str() + at + 9);
    return r;
}

// Ten seconds of a 30 fps camera, recorded with `codec`: what the recording keeps and drops,
// and how many times faster than it was recorded the replay tool judges the session again.
void BM_PacedRecording(benchmark::State &state, const LosslessCodec &codec, cv::Size size)
{
    const double fps = 30;
    const long long frames = static_cast<long long>(fps * 10);
    set_up_station();
    FrameFeeder feeder(line_frames(size.width, size.height), fps);
    long long dropped = 0, written = 0;
    double late = 0, replayed = 0, station_ms = 0;
    for (auto _ : state) {
        double longest = 0;
        RecordedRun run;
        const auto replay = [&](const QString &folder) {
            const Replayed r = replay_session(folder);
            replayed = r.seconds > 0 && replayed >= 0 ? replayed + r.seconds : -1;
            station_ms = std::max(station_ms, r.station_ms);
        };
        if (!run_recorded(state, feeder, frames, [&](double s) { longest = std::max(longest, s); }, run, &codec,
                          replay))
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
    // Seconds recorded per second of replay, the replay tool's start included.
    state.counters["replay_speed"] = replayed > 0 ? double(written) / fps / replayed : 0;
    state.counters["replay_station_ms"] = station_ms;
}

// Twenty seconds of a 30 fps camera recorded in segments of a second each (the shortest
// interval), with the ring kept to 64 MB: what the segment switches (an encoder closed and
// another opened, segment.json and the checkpoint written, the index told, the oldest segments
// deleted) cost the recording in dropped frames, and the longest read-to-read period.
void BM_SegmentedRecording(benchmark::State &state)
{
    const double fps = 30;
    const long long frames = static_cast<long long>(fps * 20);
    const cv::Size size(int(state.range(0)), int(state.range(1)));
    set_up_station();
    FrameFeeder feeder(line_frames(size.width, size.height), fps);
    SegmentPlan plan;
    plan.interval_ms = 1000;
    plan.retention.keep_bytes = 64ll << 20;
    plan.retention.keep_ng_bytes = 64ll << 20;
    plan.retention.min_free_bytes = 0;
    long long dropped = 0, written = 0, segments = 0;
    double late = 0;
    for (auto _ : state) {
        double longest = 0;
        RecordedRun run;
        const auto count = [&](const QString &folder) {
            SessionIndex index;
            std::string error;
            if (read_session_index(folder, index, error) && !index.segments.empty())
                segments += index.segments.back().number;
        };
        if (!run_recorded(state, feeder, frames, [&](double s) { longest = std::max(longest, s); }, run, nullptr,
                          count, &plan))
            break;
        dropped += run.dropped;
        written += run.written;
        late = std::max(late, longest * fps);
        state.SetIterationTime(double(frames) / fps);
    }
    const double n = double(std::max<long long>(1, state.iterations()));
    state.counters["frames_dropped"] = double(dropped) / n;
    state.counters["frames_written"] = double(written) / n;
    state.counters["segments"] = double(segments) / n;
    state.counters["longest_period_in_frames"] = late;
}
BENCHMARK(BM_SegmentedRecording)
    ->ArgNames({"w", "h"})->Args({640, 480})->Args({1280, 720})
    ->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void register_codec_benchmarks()
{
    using Run = void (*)(benchmark::State &, const LosslessCodec &, cv::Size);
    const std::vector<cv::Size> sizes{{640, 480}, {1280, 720}, {1920, 1080}};
    for (const auto &[kind, run, repetitions] :
         {std::tuple<std::string, Run, int>{"BM_Codec/", BM_Codec, 3}, {"BM_PacedRecording/", BM_PacedRecording, 1}})
        for (const LosslessCodec &codec : lossless_codecs()) {
            if (!has_encoder(codec))
                continue;
            for (const cv::Size size : sizes) {
                const std::string name
                    = kind + codec.label + "/" + std::to_string(size.width) + "x" + std::to_string(size.height);
                benchmark::RegisterBenchmark(name.c_str(), run, codec, size)
                    ->Iterations(1)->Repetitions(repetitions)->ReportAggregatesOnly(repetitions > 1)
                    ->UseManualTime()->Unit(benchmark::kMillisecond);
            }
        }
}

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

    register_codec_benchmarks();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
