// Cost of the inspection cycle's work: the presence scan behind update(), the whole update()
// tick, a main1() tick and the per-frame feed of the two debounce channels. update() and main1()
// run every 100 ms, so even a scan of the whole 640 x 480 frame must stay far below that.
#include "station/mainwindow.h"
#include "core/station_state.h"
#include "core/cycle.h"
#include "harness/headless.h"

#include <QMetaObject>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

MainWindow *station;

// A 640 x 480 mask as the threshold step leaves it: black and white in irregular patches, with
// the outline of a drawn rectangle in another colour.
QImage line_mask()
{
    QImage picture(640, 480, QImage::Format_RGB888);
    unsigned int seed = 12345;
    for (int y = 0; y < picture.height(); ++y) {
        uchar *row = picture.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            seed = seed * 1103515245u + 12345u;
            const uchar v = ((seed >> 16) & 3) == 0 || (x > 200 && y > 150) ? 0 : 255;
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = v;
        }
    }
    for (int x = 30; x < 100; ++x)
        picture.setPixel(x, 30, qRgb(255, 170, 0));
    return picture;
}

struct Range {
    int x0, x1, y0, y1;
};
const Range start_region{30, 100, 30, 100};  // the region written when no configuration exists
const Range whole_frame{0, 640, 0, 480};

void BM_CountPixels(benchmark::State &state, Range r)
{
    const QImage picture = line_mask();
    for (auto _ : state) {
        PixelCounts counts = count_pixels(picture, true, r.x0, r.x1, r.y0, r.y1);
        benchmark::DoNotOptimize(counts);
    }
    state.SetItemsProcessed(state.iterations() * (r.x1 - r.x0) * (r.y1 - r.y0));
}
BENCHMARK_CAPTURE(BM_CountPixels, start_region, start_region)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CountPixels, whole_frame, whole_frame)->Unit(benchmark::kMicrosecond);

// The whole update() tick, readouts included: the start region, or the whole frame as a drawn
// rectangle.
void BM_UpdateTick(benchmark::State &state, bool whole)
{
    view_image = line_mask();
    camera_open = 1;
    check_on = 1;
    drag_active = whole ? 1 : 0;
    drag_x1 = 0, drag_y1 = 0, drag_x2 = 640, drag_y2 = 480;
    for (auto _ : state)
        QMetaObject::invokeMethod(station, "update", Qt::DirectConnection);
    benchmark::DoNotOptimize(black_count);
    if (black_count <= 0)
        state.SkipWithError("the scan counted nothing");
    drag_active = 0;
}
BENCHMARK_CAPTURE(BM_UpdateTick, start_region, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UpdateTick, whole_frame, true)->Unit(benchmark::kMicrosecond);

// A main1() tick showing a verdict that has already been counted (the usual tick while a part
// stays): no prompt and no store write.
void BM_Main1VerdictShown(benchmark::State &state)
{
    check_on = 1;
    debounce_state[1] = 1;
    debounce_state[2] = 1;
    verdict_armed = 0;
    for (auto _ : state)
        QMetaObject::invokeMethod(station, "main1", Qt::DirectConnection);
}
BENCHMARK(BM_Main1VerdictShown)->Unit(benchmark::kMicrosecond);

// The cycle's per-frame work: both debounce channels advanced once.
void BM_PerFrameFeed(benchmark::State &state)
{
    int frame = 0;
    for (auto _ : state) {
        const FrameHolds holds = frame_holds(input_wait, ok_hold, ng_hold);
        debounce_step(part_in_raw, holds.presence, 1, 1);
        debounce_step((++frame & 7) != 0, holds.ok, holds.ng, 2);
    }
    benchmark::DoNotOptimize(debounce_state[2]);
}
BENCHMARK(BM_PerFrameFeed);

} // namespace

int main(int argc, char **argv)
{
    // The station writes "Master.txt" into its working folder and reads the counter store:
    // keep both away from the real ones.
    const HeadlessProcess process(argc, argv, QStringLiteral("camera-check-bench"), ScratchFolders::WholeProcess,
                                  PromptAudio::Undecoded);
    if (!process.valid())
        return 2;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    auto window = std::make_unique<MainWindow>();
    take_over_timers();
    station = window.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
