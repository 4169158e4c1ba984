// What --tune needs of one replay: the order of frames and ticks, the signals the cycle was
// fed, and for each distinct picture content the pixels that the station read, so that other
// settings can be judged without decoding or replaying the footage again.
#pragma once

#include "inspection/cycle_sim.h"
#include "tools/replay_session.h"
#include "vision/overlay.h"
#include "vision/search.h"
#include "vision/threshold.h"

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class MainWindow;

// Where a pass reads the picture, fixed for the whole replay.
struct TuneGeometry {
    int cols = 0, rows = 0;
    Region check{0, 0, 0, 0}, start{0, 0, 0, 0};
    cv::Rect check_read;  // what the search reads; empty when it cannot run
    cv::Rect start_read;  // what the presence scan reads, inside the picture
    // The same as the station's mask analyses them (analysis_piece): smoothing them alone gives
    // the whole frame's result on the read pixels.
    cv::Rect check_wide, start_wide;
    Overlay teaching{false, {}, {}, {}};
    cv::Mat master;
    int mode = 1;
};

// The pixels of one distinct picture content, as the station computed them.
struct DistinctFrame {
    cv::Mat bgr_check, bgr_start;    // camera frame on the widened rectangles
    cv::Mat hsv_check, hsv_start;    // the station's HSV on the read rectangles
    // The station's picture there, rectangles drawn: only compared, so only its hash is kept.
    std::pair<std::uint64_t, std::uint64_t> view_check{0, 0}, view_start{0, 0};
    bool checked = false;            // the check step ran on it
    std::uint8_t match = 0;          // the station's match flag (checked frames)
    int black = 0;                   // black pixels of the start region after the pass
    long long first_frame = 0;       // the first footage frame with this content
};

struct TuneTrace {
    TuneGeometry geometry;
    MaskLimits limits{};        // the slider positions in force
    CycleSettings cycle{};      // holds and start threshold in force
    CycleState start;           // the cycle's state before the first frame
    std::vector<CycleStep> steps;
    std::vector<int> frame_distinct;   // per frame step: its DistinctFrame, -1 for an unfiltered pass
    std::vector<std::uint8_t> frame_match;  // per frame step: the station's match flag
    std::vector<long long> frame_index;     // per frame step: its frame of the footage
    std::vector<int> tick_black;       // per tick: the black count update() measured
    std::vector<int> tick_source;      // per tick: the frame step whose picture it counted, -1: none
    std::vector<long long> tick_number;  // per tick: m, the tick at m / 10 s
    std::vector<long long> tick_last_frame;
    std::vector<CountedVerdict> verdicts;  // what the station counted
    std::vector<DistinctFrame> distinct;
    std::string error;  // set when the replay did something a tune cannot re-run
};

// The bytes of pixels a tune may keep: half of what this process can still be given (free
// memory, its control group's limit, its resource limits) less a reserve, the rest left to
// the sweeps' working copies and to the replay itself.
std::size_t tune_memory_budget();

// Records a replay into a TuneTrace, reading the station's module state at each frame and tick.
class TuneRecorder : public ReplayObserver
{
public:
    // Without `keep_pixels`, records the verdicts and the cycle's signals only. Pixels beyond
    // `memory_budget` bytes are not kept: the trace then holds the error that says so.
    TuneRecorder(MainWindow &window, bool keep_pixels, std::size_t memory_budget = tune_memory_budget());

    void frame_done(long long index) override;
    void tick_done(long long m, long long last_frame, const char *verdict) override;

    TuneTrace &trace() { return trace_; }

private:
    void take_geometry();
    bool settings_unchanged();

    MainWindow &window_;
    bool keep_pixels_;
    std::size_t memory_budget_, kept_bytes_ = 0;
    TuneTrace trace_;
    bool have_geometry_ = false;
    int last_filtered_ = -1;
    std::vector<int> fixed_;  // everything the geometry and the sweep take as fixed
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> seen_;
};

// A 128-bit hash of the pixels of `image` (row by row, any step).
std::pair<std::uint64_t, std::uint64_t> pixels_hash(const cv::Mat &image,
                                                    std::pair<std::uint64_t, std::uint64_t> seed = {0, 0});
