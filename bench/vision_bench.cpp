// One pass of the capture loop's filtered path, measured inside the real loop, against the three
// OpenCV kernels it is built on; and the resident size over thousands of passes.
//
// The camera hands over a frame rendered beforehand, so the read costs nothing. The pass is timed
// from the read to the start of the loop's event processing: mask, drag clamp, rectangle and the
// picture handed to the label. The whole period from read to read, which adds the event
// processing with the label's repaint, is reported beside it as loop_ms.
#include "station/mainwindow.h"
#include "station/station.h"
#include "sim/sim_camera.h"
#include "harness/headless.h"
#include "harness/scripted_camera.h"
#include "core/camera.h"
#include "core/threshold.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

MainWindow *window;

// Hands over the same frame on every read; `hook` runs before each one.
class FrameFeeder : public ScriptedCamera
{
public:
    explicit FrameFeeder(cv::Mat frame)
        : frame_(std::move(frame))
    {
    }

    std::function<void()> hook;

private:
    bool next_frame(cv::OutputArray image) override
    {
        if (hook)
            hook();
        if (!opened())
            return false;  // closed from the hook
        image.assign(frame_);
        return true;
    }

    cv::Mat frame_;
};

long resident_kib()
{
    long pages_total = 0, pages_resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2)
        pages_resident = -1;
    std::fclose(f);
    return pages_resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// An OK part at rest on the simulated line, scaled to the size asked for.
cv::Mat line_frame(int width, int height)
{
    cv::Mat frame;
    SimulatedLine().render(60, frame);
    if (frame.cols != width || frame.rows != height)
        cv::resize(frame, frame, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
    return frame;
}

MaskLimits slider_limits()
{
    return Station(*window).sliders();
}

// Mean time of the three kernels of one mask on `frame`, with the sliders' limits.
double kernels_seconds(const cv::Mat &frame, int runs)
{
    const MaskLimits l = slider_limits();
    cv::Mat filtered, hsv, mask;
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; ++i) {
        cv::bilateralFilter(frame, filtered, 5, double(l.loc1), double(l.loc2), cv::BORDER_DEFAULT);
        cv::cvtColor(filtered, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(l.hue1, l.sat1, l.val1, 0), cv::Scalar(l.hue2, l.sat2, l.val2, 0), mask);
        benchmark::DoNotOptimize(mask.data);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / runs;
}

// Marks the moment the loop's event processing starts: an event posted before the read is the
// first one delivered there, ahead of the label's repaint.
class EventsStart : public QObject
{
public:
    bool event(QEvent *e) override
    {
        if (e->type() != QEvent::User)
            return QObject::event(e);
        at = std::chrono::steady_clock::now();
        return true;
    }
    std::chrono::steady_clock::time_point at;
};

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The same, each run followed by a new picture on the label and the event processing that
// repaints it, as in the capture loop; only the kernels are timed.
double kernels_between_repaints(const cv::Mat &frame, int runs)
{
    const MaskLimits l = slider_limits();
    cv::Mat filtered, hsv, mask;
    QImage picture(frame.cols, frame.rows, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QLabel *label = Station(*window).picture_label();
    double total = 0;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        cv::bilateralFilter(frame, filtered, 5, double(l.loc1), double(l.loc2), cv::BORDER_DEFAULT);
        cv::cvtColor(filtered, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(l.hue1, l.sat1, l.val1, 0), cv::Scalar(l.hue2, l.sat2, l.val2, 0), mask);
        benchmark::DoNotOptimize(mask.data);
        total += seconds_between(t0, std::chrono::steady_clock::now());
        picture.setPixel(i % frame.cols, 0, 0);
        label->setPixmap(QPixmap::fromImage(picture.copy(0, 0, 500, 470)));
        QCoreApplication::processEvents();
    }
    return total / runs;
}

// The filtered pass as the station runs it: "Filter" ticked, the stored check region drawn,
// checking off (the search is measured on its own). The pass is timed from the read to the start
// of the event processing (mask, rectangle, picture handed to the label); the whole loop period,
// which adds the event processing with the label's repaint, is reported beside it.
void BM_FilteredPass(benchmark::State &state)
{
    const cv::Mat frame = line_frame(int(state.range(0)), int(state.range(1)));
    Station station(*window);
    station.set_checked(QLatin1String(widget_name::filter), true);
    station.set_checked(QLatin1String(widget_name::show_check), false);
    station.set_checked(QLatin1String(widget_name::show_teach), true);
    station.choose(QLatin1String(widget_name::teach_check));

    FrameFeeder cam(frame);
    EventsStart events_start;
    use_camera(&cam);
    int warm_up = 200;  // first passes allocate the buffers, the backing store, the threads
    bool timing = false;
    long rss_first = 0;
    double pass_total = 0, loop_total = 0;
    std::chrono::steady_clock::time_point read_at;
    cam.hook = [&] {
        const auto now = std::chrono::steady_clock::now();
        if (warm_up > 0) {
            --warm_up;
        } else {
            if (timing) {
                const double pass = seconds_between(read_at, events_start.at);
                state.SetIterationTime(pass);
                pass_total += pass;
                loop_total += seconds_between(read_at, now);
            } else {
                rss_first = resident_kib();
            }
            timing = state.KeepRunning();
            if (!timing) {
                station.open_camera();  // closes the camera: the loop ends, the click below returns
                return;
            }
        }
        QCoreApplication::postEvent(&events_start, new QEvent(QEvent::User), Qt::HighEventPriority);
        read_at = std::chrono::steady_clock::now();
    };
    station.open_camera();
    const long rss_last = resident_kib();
    use_camera(nullptr);

    const double passes = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    const double kernels = kernels_seconds(frame, 100);
    const double kernels_repainted = kernels_between_repaints(frame, 100);
    state.counters["kernels_ms"] = kernels * 1e3;
    state.counters["kernels_between_repaints_ms"] = kernels_repainted * 1e3;
    state.counters["loop_ms"] = loop_total / passes * 1e3;
    state.counters["rss_before_kib"] = double(rss_first);
    state.counters["rss_after_kib"] = double(rss_last);
    state.counters["rss_growth_kib"] = double(rss_last - rss_first);
    state.counters["cv_threads"] = cv::getNumThreads();
    state.counters["nproc"] = double(sysconf(_SC_NPROCESSORS_ONLN));
    // Mean pass over the kernels' sum: what the pass adds around the three kernels.
    state.counters["pass_per_kernels"] = pass_total / passes / kernels;
    // The same against the kernels run between two repaints of the label, as in the loop: the
    // repaint leaves colder caches and idle worker threads behind, which slows the kernels alone.
    state.counters["pass_per_kernels_between_repaints"] = pass_total / passes / kernels_repainted;
}
BENCHMARK(BM_FilteredPass)->Args({640, 480})->Args({1280, 720})->UseManualTime()->Unit(benchmark::kMillisecond);
// Thousands of passes: the resident size must stay where the first passes left it.
BENCHMARK(BM_FilteredPass)->Name("BM_FilteredPass_resident")->Args({640, 480})->Iterations(5000)
    ->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BilateralFilter(benchmark::State &state)
{
    const cv::Mat frame = line_frame(int(state.range(0)), int(state.range(1)));
    const MaskLimits l = slider_limits();
    cv::Mat filtered;
    for (auto _ : state) {
        cv::bilateralFilter(frame, filtered, 5, double(l.loc1), double(l.loc2), cv::BORDER_DEFAULT);
        benchmark::DoNotOptimize(filtered.data);
    }
}
BENCHMARK(BM_BilateralFilter)->Args({640, 480})->Args({1280, 720})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_CvtColorBgr2Hsv(benchmark::State &state)
{
    const cv::Mat frame = line_frame(int(state.range(0)), int(state.range(1)));
    cv::Mat hsv;
    for (auto _ : state) {
        cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
        benchmark::DoNotOptimize(hsv.data);
    }
}
BENCHMARK(BM_CvtColorBgr2Hsv)->Args({640, 480})->Args({1280, 720})->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_InRange(benchmark::State &state)
{
    cv::Mat hsv;
    cv::cvtColor(line_frame(int(state.range(0)), int(state.range(1))), hsv, cv::COLOR_BGR2HSV);
    const MaskLimits l = slider_limits();
    cv::Mat mask;
    for (auto _ : state) {
        cv::inRange(hsv, cv::Scalar(l.hue1, l.sat1, l.val1, 0), cv::Scalar(l.hue2, l.sat2, l.val2, 0), mask);
        benchmark::DoNotOptimize(mask.data);
    }
}
BENCHMARK(BM_InRange)->Args({640, 480})->Args({1280, 720})->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // The window reads and writes "Master.txt" and the counter store: keep them out of the way.
    const HeadlessProcess process(argc, argv, QStringLiteral("camera-check-bench"), ScratchFolders::WholeProcess,
                                  PromptAudio::Undecoded);
    if (!process.valid())
        return 2;
    MainWindow w;
    take_over_timers();  // the inspection ticks are not part of a pass
    w.show();
    window = &w;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
