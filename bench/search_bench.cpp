// The check step and the whole filtered pass, against the OpenCV kernels they cannot avoid.
//
//   SearchStep/cached          search_master with the master image kept between frames
//   SearchStep/decode_each     the same search, decoding "find.png" before every search
//   MasterFetch/...            the master image alone: identity check or decode
//   FilteredPass/W/H           mask, picture header and check step of one frame
//   KernelSum/W/H              bilateralFilter, cvtColor BGR2HSV, inRange, cvtColor to grey
//                              (check region), matchTemplate, normalize, minMaxLoc
//
// Real time, as OpenCV spreads the filter over all cores.
#include "sim/sim_camera.h"
#include "core/search.h"
#include "core/threshold.h"

#include <QImage>
#include <QString>
#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// The configuration's defaults: regions in picture coordinates, the mask limits and mode 1.
const Region check_region{300, 141, 470, 300};
const cv::Rect master_rect(380, 185, 60, 77);
const MaskLimits limits{90, 90, 0, 0, 130, 300, 300, 300};
const int mode = cv::TM_SQDIFF_NORMED;

// An OK part at rest on the simulated line, scaled to the camera size.
cv::Mat line_frame(int width, int height)
{
    SimulatedLine line;
    cv::Mat bgr;
    line.render(line.timing().in_frames + 20, bgr);
    if (bgr.cols != width || bgr.rows != height)
        cv::resize(bgr, bgr, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
    return bgr;
}

// Works in a folder of its own, with "find.png" cut from the mask of `frame` as teaching does.
void prepare_master(const cv::Mat &frame)
{
    static std::string folder;
    if (folder.empty()) {
        char name[] = "/tmp/search-bench-XXXXXX";
        if (!mkdtemp(name))
            std::abort();
        folder = name;
        if (chdir(name) != 0)
            std::abort();
        std::atexit([] {
            std::remove((folder + "/" + master_image_file).c_str());
            ::rmdir(folder.c_str());
        });
    }
    cv::Mat filtered, hsv, mask;
    QImage picture;
    make_mask(frame, limits, filtered, hsv, mask, picture);
    picture.copy(master_rect.x, master_rect.y, master_rect.width, master_rect.height)
        .save(QString::fromLatin1(master_image_file));
    forget_master_image();
}

struct SearchInput {
    cv::Mat frame, picture_rgb;
    QImage picture;
};

SearchInput search_input(int width, int height)
{
    SearchInput in;
    in.frame = line_frame(width, height);
    prepare_master(in.frame);
    cv::Mat filtered, hsv, mask;
    make_mask(in.frame, limits, filtered, hsv, mask, in.picture);
    in.picture_rgb = picture_header(in.picture);
    return in;
}

void SearchStep_cached(benchmark::State &state)
{
    SearchInput in = search_input(640, 480);
    cv::Mat search, result;
    for (auto _ : state) {
        const cv::Mat &master = master_image(QString::fromLatin1(master_image_file));
        const SearchResult r = search_master(in.picture_rgb, check_region, master, mode, search, result);
        benchmark::DoNotOptimize(r.found);
    }
}

void SearchStep_decode_each(benchmark::State &state)
{
    SearchInput in = search_input(640, 480);
    cv::Mat search, result;
    for (auto _ : state) {
        const cv::Mat master = cv::imread(master_image_file, cv::IMREAD_GRAYSCALE);
        const SearchResult r = search_master(in.picture_rgb, check_region, master, mode, search, result);
        benchmark::DoNotOptimize(r.found);
    }
}

// The master image alone: the per-frame identity check against a decode.
void MasterFetch_cached(benchmark::State &state)
{
    search_input(640, 480);
    for (auto _ : state)
        benchmark::DoNotOptimize(master_image(QString::fromLatin1(master_image_file)).data);
}

void MasterFetch_decode_each(benchmark::State &state)
{
    search_input(640, 480);
    for (auto _ : state) {
        const cv::Mat master = cv::imread(master_image_file, cv::IMREAD_GRAYSCALE);
        benchmark::DoNotOptimize(master.data);
    }
}

void FilteredPass(benchmark::State &state)
{
    const cv::Mat frame = line_frame(int(state.range(0)), int(state.range(1)));
    prepare_master(frame);
    cv::Mat filtered, hsv, mask, search, result;
    QImage picture;
    for (auto _ : state) {
        make_mask(frame, limits, filtered, hsv, mask, picture);
        cv::Mat header = picture_header(picture);
        const cv::Mat &master = master_image(QString::fromLatin1(master_image_file));
        const SearchResult r = search_master(header, check_region, master, mode, search, result);
        benchmark::DoNotOptimize(r.found);
    }
}

void KernelSum(benchmark::State &state)
{
    const cv::Mat frame = line_frame(int(state.range(0)), int(state.range(1)));
    prepare_master(frame);
    const cv::Mat master = master_image(QString::fromLatin1(master_image_file)).clone();
    cv::Mat filtered, hsv, mask, rgb, grey, result;
    // The grey conversion reads a 3-channel picture: give it one of the right size, outside
    // the timing, as the mask-to-picture step is not one of the kernels counted here.
    cv::cvtColor(cv::Mat(frame.size(), CV_8UC1, cv::Scalar(255)), rgb, cv::COLOR_GRAY2RGB);
    const cv::Rect check(check_region.left, check_region.top, check_region.right - check_region.left,
                         check_region.bottom - check_region.top);
    for (auto _ : state) {
        cv::bilateralFilter(frame, filtered, 5, limits.loc1, limits.loc2, cv::BORDER_DEFAULT);
        cv::cvtColor(filtered, hsv, cv::COLOR_BGR2HSV);
        cv::inRange(hsv, cv::Scalar(limits.hue1, limits.sat1, limits.val1, 0),
                    cv::Scalar(limits.hue2, limits.sat2, limits.val2, 0), mask);
        cv::cvtColor(rgb(check), grey, cv::COLOR_RGB2GRAY);
        cv::matchTemplate(grey, master, result, mode);
        cv::normalize(result, result, 0, 1, cv::NORM_MINMAX, -1);
        double lo = 0, hi = 0;
        cv::Point lo_at, hi_at;
        cv::minMaxLoc(result, &lo, &hi, &lo_at, &hi_at);
        benchmark::DoNotOptimize(hi);
    }
}

} // namespace

BENCHMARK(SearchStep_cached)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(SearchStep_decode_each)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(MasterFetch_cached)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(MasterFetch_decode_each)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(FilteredPass)->Args({640, 480})->Args({1280, 720})->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(KernelSum)->Args({640, 480})->Args({1280, 720})->UseRealTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
