// What --tune costs next to the plain replay of the same footage, whole processes, on the
// cores this benchmark may use (run it under taskset to choose them: taskset -c 0,1).
//
// BM_TuneVersusReplay/0  1,300 frames of the simulated line at 640 x 480, default settings;
//                        the line's sensor noise repeats every 4 frames, as a still camera's
//                        picture of the same scene does in part
// BM_TuneVersusReplay/1  the same line with fresh noise on every frame: no two frames alike
// BM_TuneVersusReplay/2  1,300 frames at 1280 x 720 in colour, fresh noise on every frame: a
//                        teal conveyor, orange parts, the mask made by hue and saturation
//                        limits (the parts are as bright as the conveyor, so the value bounds
//                        alone cannot tell them), replayed with --show-teach off
// BM_TuneLength/M        M minutes (1, 5, 15) of the line at 640 x 480 with fresh noise on
//                        every frame: time and memory against the length
// BM_TuneLengthColour/M  M minutes (5) of the colour footage of BM_TuneVersusReplay/2
//
// Each iteration runs the plain replay and then the replay with --tune on the same footage,
// back to back; "x_replay" is the median of tune time / replay time over the iterations,
// "replay_MB" and "tune_MB" the medians of their peak resident sizes. "matches" is the number of
// template matches the tune ran (each on a picture no earlier one had), "match_ms" the time of
// one search of the check region here, "matches_x_replay" what those matches are worth in
// replays of the footage (one match a frame), and "x_floor" the tune's time over the plain
// replay's plus that of its matches spread over the cores.
// TUNE_BENCH_DIR=folder keeps the footage there (and reuses footage made there before).
#include "core/master_file.h"
#include "sim/sim_camera.h"
#include "core/replay_clock.h"
#include "core/threshold.h"
#include "core/search.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// One kind of footage: its length, size, noise and colours, and the options it is replayed with.
struct Footage {
    std::string name;
    long long frames;
    cv::Size size;
    bool fresh_noise;
    bool colour;
    std::string options;
};

ConfigValues config_for(const Footage &f)
{
    ConfigValues config = default_config();
    if (f.colour) {
        config[FilterHue1] = 85;
        config[FilterHue2] = 110;
        config[FilterSat1] = 100;
        config[FilterSat2] = 300;
    }
    return config;
}

void render(const SimulatedLine &line, const Footage &f, long long k, cv::Mat &frame)
{
    line.render(k, frame);
    if (f.colour)
        paint_line_in_colour(frame);
}

const fs::path &folder_for(const Footage &f)
{
    // TUNE_BENCH_DIR names a folder to keep the footage in, for profiling a single run.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tune-bench-XXXXXX"));
    static const QString kept = qEnvironmentVariable("TUNE_BENCH_DIR");
    static std::map<std::string, fs::path> made;
    fs::path &folder = made[f.name];
    if (!folder.empty())
        return folder;
    folder = fs::path((kept.isEmpty() ? root.path() : kept).toStdString()) / f.name;
    if (fs::exists(folder / "done"))
        return folder;
    fs::create_directories(folder);
    const ConfigValues config = config_for(f);
    std::ofstream(folder / "Master.txt", std::ios::binary) << format_master_text(config).toStdString();

    SimulatedLine line;
    line.set_frame_size(f.size);
    cv::Mat frame, filtered, hsv, mask, noise;
    QImage picture;
    render(line, f, 35, frame);  // an OK part at rest
    const MaskLimits limits = mask_limits(config);
    make_mask(frame, limits, filtered, hsv, mask, picture);
    picture.copy(config[MasterLeft], config[MasterTop], config[MasterRight] - config[MasterLeft],
                 config[MasterBottom] - config[MasterTop])
        .save(QString::fromStdString((folder / "find.png").string()));

    cv::VideoWriter writer((folder / "line.avi").string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           30.0, f.size);
    writer.set(cv::VIDEOWRITER_PROP_QUALITY, 95);
    cv::RNG rng(4711);
    for (long long k = 0; k < f.frames; ++k) {
        render(line, f, k, frame);
        if (f.fresh_noise) {
            noise.create(frame.size(), CV_8SC3);
            rng.fill(noise, cv::RNG::NORMAL, 0, 2);
            cv::add(frame, noise, frame, cv::noArray(), CV_8UC3);
        }
        writer.write(frame);
    }
    writer.release();
    std::ofstream(folder / "done") << f.frames << "\n";
    return folder;
}

// The time of one search of the check region as the station runs it, on the footage's own
// picture of an OK part at rest, in milliseconds (the median of many).
double match_ms(const Footage &f, const fs::path &folder)
{
    const ConfigValues config = config_for(f);
    SimulatedLine line;
    line.set_frame_size(f.size);
    cv::Mat frame, filtered, hsv, mask, search, result;
    QImage picture;
    render(line, f, 35, frame);
    make_mask(frame, mask_limits(config), filtered, hsv, mask, picture);
    const cv::Mat view = picture_header(picture);
    const cv::Mat master = cv::imread((folder / "find.png").string(), cv::IMREAD_GRAYSCALE);
    const Region check{config[CheckLeft], config[CheckTop], config[CheckRight], config[CheckBottom]};
    std::vector<double> ms;
    for (int i = 0; i < 200; ++i) {
        const auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(search_master(view, check, master, 1, search, result));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    return percentile(ms, 50);
}

struct Run {
    double seconds = -1;
    double peak_mb = 0;  // the process's largest resident size
    long long matches = -1;  // the tune's template matches
};

// Runs the tool through the shell in the footage's folder, its stdout into `out`.
Run run_tool(const fs::path &folder, const std::string &options, std::string &out)
{
    const std::string command = "cd '" + folder.string() + "' && CAMERA_CHECK_TUNE_STATS=1 exec '" REPLAY_TOOL "' "
                              + options + " line.avi 2> tune-stats.txt";
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return {};
    }
    if (pid == 0) {
        dup2(pipe_fds[1], STDOUT_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    out.clear();
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(got));
    close(pipe_fds[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    Run r;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    r.peak_mb = double(usage.ru_maxrss) / 1024.0;
    std::ifstream stats(folder / "tune-stats.txt");
    for (std::string line; std::getline(stats, line);)
        if (line.rfind("tune: ", 0) == 0 && line.find(" template matches") != std::string::npos)
            r.matches = std::stoll(line.substr(6));
    return r;
}

void tune_versus_replay(benchmark::State &state, const Footage &f)
{
    const fs::path &folder = folder_for(f);
    std::vector<double> ratios, plain, tuned, plain_mb, tuned_mb, floors;
    const double one_match_ms = match_ms(f, folder);
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    long long matches = 0;
    std::string out;
    for (auto _ : state) {
        const Run p = run_tool(folder, f.options, out);
        const Run t = run_tool(folder, f.options + " --tune", out);
        if (p.seconds <= 0 || t.seconds <= 0 || out.find("\"event\":\"window\"") == std::string::npos) {
            state.SkipWithError("a replay failed");
            return;
        }
        plain.push_back(p.seconds);
        tuned.push_back(t.seconds);
        ratios.push_back(t.seconds / p.seconds);
        plain_mb.push_back(p.peak_mb);
        tuned_mb.push_back(t.peak_mb);
        matches = t.matches;
        floors.push_back(t.seconds / (p.seconds + double(matches) * one_match_ms / 1000.0 / CPU_COUNT(&cores)));
        state.SetIterationTime(t.seconds);
    }
    state.counters["matches"] = double(matches);
    state.counters["match_ms"] = one_match_ms;
    state.counters["matches_x_replay"] = double(matches) / double(f.frames);
    state.counters["x_floor"] = percentile(floors, 50);
    state.counters["frames"] = double(f.frames);
    state.counters["replay_s"] = percentile(plain, 50);
    state.counters["tune_s"] = percentile(tuned, 50);
    state.counters["x_replay"] = percentile(ratios, 50);
    state.counters["replay_MB"] = percentile(plain_mb, 50);
    state.counters["tune_MB"] = percentile(tuned_mb, 50);
}

void BM_TuneVersusReplay(benchmark::State &state)
{
    const cv::Size vga(SimulatedLine::width, SimulatedLine::height);
    static const Footage kinds[] = {
        {"line", 1300, vga, false, false, ""},
        {"fresh", 1300, vga, true, false, ""},
        {"colour-720p", 1300, cv::Size(1280, 720), true, true, "--show-teach off"},
    };
    tune_versus_replay(state, kinds[state.range(0)]);
}
BENCHMARK(BM_TuneVersusReplay)->Arg(0)->Arg(1)->Arg(2)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

void BM_TuneLength(benchmark::State &state)
{
    const long long minutes = state.range(0);
    const Footage f{"fresh-" + std::to_string(minutes) + "min", minutes * 60 * 30,
                    cv::Size(SimulatedLine::width, SimulatedLine::height), true, false, ""};
    tune_versus_replay(state, f);
}
BENCHMARK(BM_TuneLength)->Arg(1)->Arg(5)->Arg(15)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);

void BM_TuneLengthColour(benchmark::State &state)
{
    const long long minutes = state.range(0);
    const Footage f{"colour-720p-" + std::to_string(minutes) + "min", minutes * 60 * 30, cv::Size(1280, 720), true,
                    true, "--show-teach off"};
    tune_versus_replay(state, f);
}
BENCHMARK(BM_TuneLengthColour)->Arg(5)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    cpu_set_t cores;
    CPU_ZERO(&cores);
    sched_getaffinity(0, sizeof cores, &cores);
    benchmark::AddCustomContext("cores", std::to_string(CPU_COUNT(&cores)));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
