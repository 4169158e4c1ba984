// What --report costs on an hour of footage: the simulated line at 30 frames a second with 500
// parts (216 frames each), written as MJPG, replayed by the built camera-check-replay on two
// cores (taskset -c 0,1) without and with --report, one run right after the other.
//
// BM_HourReport  plain_s, report_s: wall-clock seconds of each whole run; ratio = report_s /
//                plain_s (bound: 1.2); cpu_ratio the same of their CPU time (user + system);
//                report_mb: the report folder's size (bound: 50); plain_peak_mb and
//                report_peak_mb the largest resident size so far after each run;
//                parts: the verdict lines, equal in both runs or the benchmark fails.
//
// The footage takes minutes to write: it is kept in CAMERA_CHECK_HOUR_DIR when that is set
// (and reused from there), else in a temporary folder. CAMERA_CHECK_HOUR_FRAMES shortens it
// for a trial. The replay is the one this build made, or the one CAMERA_CHECK_REPLAY names.
#include "core/master_file.h"
#include "sim/sim_camera.h"
#include "core/threshold.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long long hour_frames = 30LL * 3600;

LineTiming hour_timing()
{
    LineTiming t;  // 15 in, 150 at rest, 15 out, 36 of gap: 216 frames, 500 parts an hour
    t.dwell_frames = 150;
    t.gap_frames = 36;
    return t;
}

const SimulatedLine &hour_line()
{
    // Roughly one part in five NG, in no short cycle.
    static const SimulatedLine line({true, true, false, true, true, true, true, false, true, true, true, false, true},
                                    hour_timing(), 4242);
    return line;
}

long long footage_frames()
{
    const char *given = std::getenv("CAMERA_CHECK_HOUR_FRAMES");
    return given ? std::max(1LL, std::atoll(given)) : hour_frames;
}

std::string replay_tool()
{
    if (const char *given = std::getenv("CAMERA_CHECK_REPLAY"))
        return given;
    return REPLAY_TOOL;
}

// A folder taught for the line (the default regions, the master image cut from the mask of an
// OK part at rest) with the footage in it; made once.
fs::path hour_folder()
{
    static QTemporaryDir temporary(QDir::tempPath() + QStringLiteral("/report-bench-XXXXXX"));
    const char *given = std::getenv("CAMERA_CHECK_HOUR_DIR");
    const fs::path folder = given ? fs::path(given) : fs::path(temporary.path().toStdString());
    const long long frames = footage_frames();
    const fs::path video = folder / ("line-" + std::to_string(frames) + ".avi");
    if (fs::exists(video) && fs::exists(folder / "find.png"))
        return folder;
    fs::create_directories(folder);
    const ConfigValues config = default_config();
    std::ofstream(folder / "Master.txt", std::ios::binary) << format_master_text(config).toStdString();

    cv::Mat bgr, filtered, hsv, mask;
    QImage picture;
    hour_line().render(hour_timing().in_frames + 20, bgr);
    make_mask(bgr, mask_limits(config), filtered, hsv, mask, picture);
    picture.copy(config[MasterLeft], config[MasterTop], config[MasterRight] - config[MasterLeft],
                 config[MasterBottom] - config[MasterTop])
        .save(QString::fromStdString((folder / "find.png").string()));

    const auto started = Clock::now();
    const fs::path part = folder / "writing.avi";
    cv::VideoWriter writer(part.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                           cv::Size(SimulatedLine::width, SimulatedLine::height));
    writer.set(cv::VIDEOWRITER_PROP_QUALITY, 90);
    cv::Mat frame;
    for (long long k = 0; k < frames; ++k) {
        hour_line().render(k, frame);
        writer.write(frame);
    }
    writer.release();
    fs::rename(part, video);
    std::fprintf(stderr, "footage: %lld frames written in %.0f s, %.0f MB\n", frames,
                 std::chrono::duration<double>(Clock::now() - started).count(),
                 double(fs::file_size(video)) / 1e6);
    return folder;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of the replay: less swayed by a busy machine
    double peak_mb = 0;      // the largest resident size of any replay run so far
    std::string verdicts;  // the verdict lines
};

Run replay(const fs::path &folder, const std::string &extra)
{
    const std::string command = "cd '" + folder.string() + "' && taskset -c 0,1 '" + replay_tool() + "' " + extra
        + " line-" + std::to_string(footage_frames()) + ".avi";
    Run r;
    rusage before {};
    getrusage(RUSAGE_CHILDREN, &before);
    const auto started = Clock::now();
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return r;
    std::string out;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, got);
    r.ok = pclose(p) == 0;
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    rusage after {};
    getrusage(RUSAGE_CHILDREN, &after);
    const auto cpu = [](const rusage &u) {
        return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    };
    r.cpu_seconds = cpu(after) - cpu(before);
    r.peak_mb = double(after.ru_maxrss) / 1024.0;
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        if (out.compare(at, 19, "{\"event\":\"verdict\",") == 0)
            r.verdicts += out.substr(at, end + 1 - at);
    return r;
}

double folder_megabytes(const fs::path &folder, long long *files)
{
    double bytes = 0;
    *files = 0;
    for (const auto &entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file()) {
            bytes += double(entry.file_size());
            ++*files;
        }
    return bytes / 1e6;
}

void BM_HourReport(benchmark::State &state)
{
    if (!fs::exists(replay_tool())) {
        state.SkipWithError((replay_tool() + " is not built").c_str());
        return;
    }
    const fs::path folder = hour_folder();
    const fs::path report = folder / "report";
    Run plain, with_report;
    for (auto _ : state) {
        plain = replay(folder, "");
        with_report = replay(folder, "--report report");
        state.SetIterationTime(with_report.seconds);
    }
    if (!plain.ok || !with_report.ok || plain.verdicts != with_report.verdicts) {
        state.SkipWithError("the two replays failed or disagree");
        return;
    }
    long long files = 0;
    state.counters["plain_s"] = plain.seconds;
    state.counters["report_s"] = with_report.seconds;
    state.counters["ratio"] = with_report.seconds / plain.seconds;
    state.counters["plain_cpu_s"] = plain.cpu_seconds;
    state.counters["report_cpu_s"] = with_report.cpu_seconds;
    state.counters["cpu_ratio"] = with_report.cpu_seconds / plain.cpu_seconds;
    // The plain replay runs first: the second figure is the report's own peak if it is larger.
    state.counters["plain_peak_mb"] = plain.peak_mb;
    state.counters["report_peak_mb"] = with_report.peak_mb;
    state.counters["report_mb"] = folder_megabytes(report, &files);
    state.counters["report_files"] = double(files);
    state.counters["parts"] = double(std::count(plain.verdicts.begin(), plain.verdicts.end(), '\n'));
}
BENCHMARK(BM_HourReport)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
