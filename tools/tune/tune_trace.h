// What --tune needs of one replay: the order of frames and ticks, the signals the cycle was
// fed, and for each distinct picture content the pixels that the station read, so that other
// settings can be judged without decoding or replaying the footage again.
#pragma once

#include "core/master_file.h"
#include "core/cycle_sim.h"
#include "tools/replay/replay_camera.h"
#include "tools/tune/memory_budget.h"
#include "tools/tune/tune_sweep.h"
#include "station/overlay.h"
#include "core/search.h"
#include "core/threshold.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Where a pass reads the picture and what it draws, fixed within a segment of the replay.
struct TuneGeometry {
    int cols = 0, rows = 0;
    Region check{0, 0, 0, 0}, start{0, 0, 0, 0};
    cv::Rect check_read;  // what the search reads; empty when it cannot run
    // What the presence scans of the ticks read, inside the picture: the start region, and the
    // dragged rectangles that ticks counted on this segment's pictures.
    cv::Rect start_read;
    // The same as the station's mask analyses them (analysis_piece): smoothing them alone gives
    // the whole frame's result on the read pixels.
    cv::Rect check_wide, start_wide;
    Overlay teaching{false, {}, {}, {}};
    cv::Mat master;
    // The master's pixels, the matching mode and the check region: a search of the same
    // pixels with the same key finds the same.
    std::pair<std::uint64_t, std::uint64_t> master_key{0, 0};
    int mode = 1;
    // The rectangles that ticks counted on pictures of this segment (the start region, or the
    // dragged rectangle), each inside start_read or empty.
    std::vector<Region> counts;
};

// How a setting stands against the value it had at the start, as the operator's recorded
// actions left it: at that value, at that value as its spin box clamps it (a save without
// touching the box), or at what the recording says.
enum class SinceStart : std::uint8_t { Same, Clamped, Recorded };

// A stretch of the replay over which nothing the passes read changed: what the station read
// there, and how each of the 24 values stands against its value at the start.
struct TuneSegment {
    TuneGeometry geometry;
    MaskLimits limits{};       // the slider positions in force
    CycleSettings cycle{};     // holds and start threshold in force
    // >= 0: start_threshold is the black count of that tick (the start region was taught from
    // it), so it follows the filter values.
    int threshold_tick = -1;
    std::array<SinceStart, ConfigValueCount> since{};
};

constexpr int max_counts = 4;  // rectangles counted on one frame's picture

// The pixels of one distinct picture content, as the station computed them.
struct DistinctFrame {
    cv::Mat bgr_check, bgr_start;    // camera frame on the widened rectangles
    cv::Mat hsv_check, hsv_start;    // the station's HSV on the read rectangles
    // The station's picture there, rectangles drawn: only compared, so only its hash is kept.
    std::pair<std::uint64_t, std::uint64_t> view_check{0, 0}, view_start{0, 0};
    bool checked = false;            // the check step ran on it
    std::uint8_t match = 0;          // the station's match flag (checked frames)
    long long first_frame = 0;       // the first footage frame with this content
    int segment = 0;                 // whose geometry and limits it was judged by
    bool drag = false;               // made during a drag
};

// The distinct pictures by id. Those judged already are let go; their ids stay taken.
class DistinctFrames
{
public:
    DistinctFrame &operator[](size_t id) { return kept_[id - first_]; }
    const DistinctFrame &operator[](size_t id) const { return kept_[id - first_]; }
    size_t size() const { return first_ + kept_.size(); }
    void push_back(DistinctFrame d) { kept_.push_back(std::move(d)); }
    // Lets go of the pictures before `id`.
    void drop_before(size_t id)
    {
        for (; first_ < id && !kept_.empty(); ++first_)
            kept_.pop_front();
    }

private:
    std::deque<DistinctFrame> kept_;
    size_t first_ = 0;
};

struct TuneTrace {
    std::vector<TuneSegment> segments;  // at least one once a step is recorded
    MaskLimits limits{};        // the slider positions at the start
    CycleSettings cycle{};      // holds and start threshold at the start
    CycleState start;           // the cycle's state before the first frame
    // Where the replay went on from a checkpoint after footage that is missing: each value's
    // cycle starts again there from the checkpoint's.
    std::vector<CycleRestart> restarts;
    std::vector<CycleStep> steps;       // each with its segment
    std::vector<int> frame_distinct;   // per frame step: its DistinctFrame, -1 for an unfiltered pass
    std::vector<std::uint8_t> frame_match;  // per frame step: the station's match flag
    std::vector<long long> frame_index;     // per frame step: its frame of the footage
    std::vector<int> tick_black;       // per tick: the black count update() measured
    std::vector<int> tick_source;      // per tick: the frame step whose picture it counted, -1: none
    std::vector<int> tick_count;       // per tick with a source: which of its geometry's counts
    std::vector<long long> tick_number;  // per tick: m, the tick at m / 10 s
    std::vector<long long> tick_last_frame;
    std::vector<CountedVerdict> verdicts;  // what the station counted
    // Per tick: a verdict counted there is told (a replay of part of a session tells only those
    // within its bounds, and a tune keeps only those). Empty: all are.
    std::vector<std::uint8_t> tick_told;
    // Pictures before stream->judged_distinct() have been judged: only the last filtered one of
    // them is still here, without pixels.
    DistinctFrames distinct;
    // The sweeps, fed a piece of the replay at a time (with pixels kept).
    std::shared_ptr<TuneStream> stream;
    std::string error;  // set when the replay did something a tune cannot re-run
    // Set when the operator did something whose effect at other values the recording does not
    // hold: the first such action and why.
    std::string unrunnable;
};

inline const TuneSegment &segment_of(const TuneTrace &t, size_t distinct)
{
    return t.segments[static_cast<size_t>(t.distinct[distinct].segment)];
}
inline const TuneGeometry &geometry_of(const TuneTrace &t, size_t distinct)
{
    return segment_of(t, distinct).geometry;
}
inline const MaskLimits &limits_of(const TuneTrace &t, size_t distinct)
{
    return segment_of(t, distinct).limits;
}

// Records a replay into a TuneTrace, reading the station through its door at each frame and tick.
// A session's operator actions are told to it before they run: a new segment begins after each.
class TuneRecorder : public ReplayObserver
{
public:
    // Without `keep_pixels`, records the verdicts and the cycle's signals only. With it, the
    // pixels are judged a piece at a time for the windows that keep `expected` (nullptr: the
    // verdicts counted; see TuneStream), and let go: what is held stays within `memory_budget`
    // bytes, or the trace holds the error that says so. `station` gives the cycle's state
    // before the first frame.
    TuneRecorder(const Station &station, bool keep_pixels, const std::vector<bool> *expected = nullptr,
                 std::size_t memory_budget = tune_memory_budget());

    void frame_done(const Station &station, long long index) override;
    void tick_done(const Station &station, long long m, long long last_frame, const char *verdict) override;
    void operator_action(const Station &station, const QString &type, const QString &widget,
                         long long after_frame) override;
    // The station was put back at a checkpoint after missing footage (with the values of the
    // run, as --set puts them there): the cycle starts again from its state, the ticks count the
    // checkpoint's picture until a frame comes, and every value applies afresh from there, as
    // it did at the start.
    void restart(const Station &station);
    // After tick_done: whether a verdict counted at that tick is told.
    void tick_told(bool told);

    TuneTrace &trace() { return trace_; }

private:
    void note_segment(const Station &station, bool at_frame);
    void take_geometry(const Station &station, TuneSegment &s);
    std::vector<int> fixed_now(const Station &station) const;
    void fail(const std::string &why);
    int widen_read(const Station &station, int source, const cv::Rect &read);

    void judge_piece();

    bool keep_pixels_;
    std::size_t memory_budget_, kept_bytes_ = 0;
    std::size_t piece_bytes_;        // what a piece holds before it is judged
    std::size_t last_frame_bytes_ = 0;
    TuneTrace trace_;
    int last_filtered_ = -1;
    size_t current_ = 0;      // the segment that the next steps fall in
    std::vector<int> fixed_;  // what the segment takes as fixed
    bool acted_ = false;      // an operator action since the last step
    bool restarted_ = false;  // put back at a checkpoint since the last step
    bool master_taken_ = false;  // the segment's master image is the one its frames searched with
    const uchar *master_data_ = nullptr;
    long long master_decodes_ = -1;
    // Touched by the operator since the start, applied when the next segment begins.
    std::array<bool, ConfigValueCount> touched_{};
    std::array<bool, 3> spin_touched_{};
    bool save_pending_ = false;
    bool start_taught_ = false;
    int taught_from_tick_ = -1;
    std::string cut_after_;   // a master cut whose recorded image has not come yet
    std::map<std::pair<std::uint64_t, std::uint64_t>, int> seen_;
};

// A 128-bit hash of the pixels of `image` (row by row, any step).
std::pair<std::uint64_t, std::uint64_t> pixels_hash(const cv::Mat &image,
                                                    std::pair<std::uint64_t, std::uint64_t> seed = {0, 0});
