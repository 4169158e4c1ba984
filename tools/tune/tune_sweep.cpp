#include "tools/tune/tune_sweep.h"

#include "core/cycle.h"
#include "core/master_file.h"
#include "tools/tune/tune_pass.h"
#include "tools/tune/tune_smoothing.h"
#include "core/region_mask.h"
#include "tools/tune/tune_trace.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <array>
#include <memory>
#include <atomic>
#include <bitset>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using Outcomes = std::vector<PassOutcome>;
using Values = std::bitset<256>;  // the channel values a bound admits
using Key = std::pair<std::uint64_t, std::uint64_t>;

// Value classes of one setting: runs of values that give the same verdicts for certain,
// ascending, and the class of the value in force.
struct Classes {
    std::vector<std::pair<long long, long long>> runs;
    int current = 0;
};

// A run of one smoothing slider's positions at which a read pixel's mask bit is not the bit in
// force.
struct PixelRun {
    std::int32_t pixel;  // y * width + x in its read rectangle
    std::int16_t from, to;
    std::int8_t rect;  // 0 the check region, 1 the start region
    std::int8_t bit;   // -1: the filter must tell
};

// What the smoothing sweeps change: per distinct frame of a piece, the masks of the read
// rectangles (0 the check region, 1 the start region) at the values in force, and per slider
// (0 filter_loc1, 1 filter_loc2) the runs of its pixels; elsewhere a frame keeps its outcome.
struct SmoothingPlan {
    std::vector<cv::Mat> mask[2];
    std::vector<std::vector<PixelRun>> runs[2];
};

// The bit table and the two sliders' models of one set of limits. A table takes a moment to
// make and ColourBitTable::bytes() to hold, so one is kept from piece to piece.
struct SmoothingModels {
    MaskLimits limits{};
    std::unique_ptr<ColourBitTable> table;
    std::array<std::unique_ptr<SmoothingModel>, 2> slider;
    void use(const MaskLimits &l);
};

int &cycle_value_of(CycleSettings &s, int index)
{
    switch (index) {
    case InputWait: return s.input_wait;
    case OkHold: return s.ok_hold;
    case NgHold: return s.ng_hold;
    default: return s.start_threshold;
    }
}

// Runs the tasks on up to `threads` threads. A task's exception (out of memory, say) stops the
// rest and is thrown again here; a thread that cannot be started leaves its work to the others.
void run_parallel(std::vector<std::function<void()>> &tasks, int threads)
{
    std::atomic<size_t> next{0};
    std::mutex failure_lock;
    std::exception_ptr failure;
    const auto work = [&] {
        try {
            for (size_t i; (i = next++) < tasks.size();)
                tasks[i]();
        } catch (...) {
            next = tasks.size();
            std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure)
                failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(std::max(1, threads)));
    for (int i = 1; i < std::max(1, threads); ++i) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error &) {
            break;
        }
    }
    work();
    for (std::thread &t : pool)
        t.join();
    if (failure)
        std::rethrow_exception(failure);
}

// The channel values that `lower`..`upper` admit, as the station's threshold decides it.
Values admitted(int channel, int lower, int upper)
{
    cv::Mat probe(1, 256, CV_8UC3, cv::Scalar(0, 0, 0));
    for (int x = 0; x < 256; ++x)
        probe.at<cv::Vec3b>(0, x)[channel] = static_cast<uchar>(x);
    MaskLimits l{0, 0, 0, 0, 0, 255, 255, 255};
    l.*mask_lower_bounds[channel] = lower;
    l.*mask_upper_bounds[channel] = upper;
    cv::Mat mask;
    colour_threshold(probe, l, mask);
    Values v;
    for (int x = 0; x < 256; ++x)
        v[static_cast<size_t>(x)] = mask.at<uchar>(0, x) != 0;
    return v;
}

Values channel_admitted(const MaskLimits &l, int channel)
{
    return admitted(channel, l.*mask_lower_bounds[channel], l.*mask_upper_bounds[channel]);
}

// The values of `channel` among the read pixels that the other two channels admit: only
// those pixels can change when a bound of `channel` moves.
Values values_present(const DistinctFrame &f, const MaskLimits &l, int channel)
{
    const int o1 = (channel + 1) % 3, o2 = (channel + 2) % 3;
    const Values a1 = channel_admitted(l, o1), a2 = channel_admitted(l, o2);
    Values present;
    for (const cv::Mat *hsv : {&f.hsv_check, &f.hsv_start})
        for (int y = 0; y < hsv->rows; ++y) {
            const cv::Vec3b *p = hsv->ptr<cv::Vec3b>(y);
            for (int x = 0; x < hsv->cols; ++x)
                if (a1[p[x][o1]] && a2[p[x][o2]])
                    present[p[x][channel]] = true;
        }
    return present;
}

bool same_limits(const MaskLimits &a, const MaskLimits &b)
{
    for (const int i : slider_values)
        if (mask_limit(a, i) != mask_limit(b, i))
            return false;
    return true;
}

// The index of `l` in `list`, appended when it is not there yet.
size_t limits_index(std::vector<MaskLimits> &list, const MaskLimits &l)
{
    size_t k = 0;
    while (k < list.size() && !same_limits(list[k], l))
        ++k;
    if (k == list.size())
        list.push_back(l);
    return k;
}

const cv::Rect &read_rect(const TuneGeometry &g, int r)
{
    return r == 0 ? g.check_read : g.start_read;
}

// The mask of `box` (inside read rectangle `r`) after smoothing the recorded frame with `l`.
void smooth_box(const TuneGeometry &g, const DistinctFrame &d, int r, const cv::Rect &box, const MaskLimits &l,
                PassWorkspace &ws, cv::Mat &hsv, cv::Mat &mask)
{
    const cv::Rect &wide = r == 0 ? g.check_wide : g.start_wide;
    const cv::Mat &bgr = r == 0 ? d.bgr_check : d.bgr_start;
    const cv::Rect around = analysis_piece(box, cv::Size(g.cols, g.rows));
    smooth_frame(bgr(around - wide.tl()), l, ws.filtered);
    cv::cvtColor(ws.filtered(box - around.tl()), hsv, cv::COLOR_BGR2HSV);
    colour_threshold(hsv, l, mask);
}

void SmoothingModels::use(const MaskLimits &l)
{
    if (table && same_limits(limits, l))
        return;
    slider = {};
    table.reset();
    table = std::make_unique<ColourBitTable>(l);
    slider = {std::make_unique<SmoothingModel>(l, true, *table), std::make_unique<SmoothingModel>(l, false, *table)};
    limits = l;
}

// A smoothed pixel's channels lie between the least and the greatest of its neighbourhood's
// (a weighted mean, rounded): where the bit is the same over that box of triples, no sigma can
// change it. The models run the other pixels' positions.
bool plan_smoothing(const TuneTrace &tr, size_t first, size_t end, int threads, SmoothingModels &models,
                    SmoothingPlan &plan, std::string &error)
{
    const size_t n = end - first;
    for (int r = 0; r < 2; ++r) {
        plan.mask[r].assign(n, cv::Mat());
        plan.runs[r].assign(n, std::vector<PixelRun>());
    }
    // The frames by the limits of their segment: one table at a time.
    std::vector<MaskLimits> plan_limits;
    std::vector<std::vector<size_t>> frames_of;
    for (size_t f = 0; f < n; ++f) {
        const size_t k = limits_index(plan_limits, limits_of(tr, first + f));
        frames_of.resize(plan_limits.size());
        frames_of[k].push_back(f);
    }
    std::atomic<bool> modelled{true};
    for (size_t group = 0; group < plan_limits.size(); ++group) {
        models.use(plan_limits[group]);
        const ColourBitTable &table = *models.table;
        const std::vector<size_t> &frames = frames_of[group];
        std::atomic<size_t> next{0};
        std::vector<std::function<void()>> tasks(static_cast<size_t>(std::max(1, threads)), [&] {
            cv::Mat lo, hi;
            std::vector<SmoothingRun> runs;
            // The filter's neighbourhood: the points within 2 pixels of the centre.
            cv::Mat kernel(5, 5, CV_8UC1, cv::Scalar(0));
            for (int y = -2; y <= 2; ++y)
                for (int x = -2; x <= 2; ++x)
                    kernel.at<uchar>(y + 2, x + 2) = x * x + y * y <= 4 ? 1 : 0;
            for (size_t i; (i = next++) < frames.size();) {
                const size_t f = frames[i];
                const size_t id = first + f;
                const DistinctFrame &d = tr.distinct[id];
                const TuneGeometry &g = geometry_of(tr, id);
                for (int r = 0; r < 2; ++r) {
                    const cv::Rect &read = read_rect(g, r);
                    if (read.empty())
                        continue;
                    cv::Mat &mask = plan.mask[r][f];
                    colour_threshold(r == 0 ? d.hsv_check : d.hsv_start, plan_limits[group], mask);
                    const cv::Mat &bgr = r == 0 ? d.bgr_check : d.bgr_start;
                    const cv::Point at = (r == 0 ? g.check_wide : g.start_wide).tl();
                    cv::erode(bgr, lo, kernel);
                    cv::dilate(bgr, hi, kernel);
                    for (int y = read.y; y < read.y + read.height; ++y) {
                        const cv::Vec3b *pl = lo.ptr<cv::Vec3b>(y - at.y), *ph = hi.ptr<cv::Vec3b>(y - at.y);
                        const uchar *in_force = mask.ptr<uchar>(y - read.y);
                        for (int x = read.x; x < read.x + read.width; ++x) {
                            const cv::Vec3b &a = pl[x - at.x], &b = ph[x - at.x];
                            const int least[3] = {a[0], a[1], a[2]}, most[3] = {b[0], b[1], b[2]};
                            const bool base = in_force[x - read.x] != 0;
                            const int bit = table.bit_over(least, most);
                            if (bit >= 0) {
                                if (bit != int(base))
                                    modelled = false;
                                continue;
                            }
                            const std::int32_t pixel = (y - read.y) * read.width + (x - read.x);
                            for (int s = 0; s < 2; ++s) {
                                runs.clear();
                                if (!models.slider[static_cast<size_t>(s)]->mark_pixel(bgr, cv::Point(x - at.x, y - at.y),
                                                                                       base, runs))
                                    modelled = false;
                                for (const SmoothingRun &run : runs)
                                    plan.runs[s][f].push_back({pixel, run.from, run.to, static_cast<std::int8_t>(r), run.bit});
                            }
                        }
                    }
                }
            }
        });
        run_parallel(tasks, threads);
    }
    if (!modelled)
        error = "the smoothing's weighted mean, worked out per pixel, differs from the station's filter";
    return modelled;
}

// One frame's pixel runs as a sweep of one slider's positions in one direction meets them: the
// runs in force at the position reached, and the masks they make of the masks in force.
class RunSweep
{
public:
    RunSweep(const std::vector<PixelRun> &runs, int dir, const cv::Mat &check, const cv::Mat &start)
        : runs_(runs)
        , dir_(dir)
        , base_{&check, &start}
        , on_(runs.size(), 0)
    {
        masks_[0] = check.clone();
        masks_[1] = start.clone();
        for (std::uint32_t i = 0; i < runs.size(); ++i) {
            enter_.push_back(i);
            leave_.push_back(i);
        }
        std::sort(enter_.begin(), enter_.end(), [&](std::uint32_t a, std::uint32_t b) {
            return dir_ * first_met(runs_[a]) < dir_ * first_met(runs_[b]);
        });
        std::sort(leave_.begin(), leave_.end(), [&](std::uint32_t a, std::uint32_t b) {
            return dir_ * last_met(runs_[a]) < dir_ * last_met(runs_[b]);
        });
    }

    // Moves on to `position`, onwards in the sweep's direction: true when a known bit changed.
    // The runs whose bit the filter must tell at `position` are in doubtful().
    bool move_to(int position)
    {
        bool changed = false;
        for (; left_ < leave_.size() && beyond(last_met(runs_[leave_[left_]]), position); ++left_) {
            const std::uint32_t i = leave_[left_];
            if (!on_[i])
                continue;
            on_[i] = 0;
            --in_force_;
            changed = set(runs_[i], base_bit(runs_[i])) || changed;
        }
        doubtful_.erase(std::remove_if(doubtful_.begin(), doubtful_.end(), [&](std::uint32_t i) { return !on_[i]; }),
                        doubtful_.end());
        for (; entered_ < enter_.size() && reached(first_met(runs_[enter_[entered_]]), position); ++entered_) {
            const std::uint32_t i = enter_[entered_];
            if (beyond(last_met(runs_[i]), position))
                continue;  // over before this position: never in force
            on_[i] = 1;
            ++in_force_;
            if (runs_[i].bit < 0)
                doubtful_.push_back(i);
            else
                changed = set(runs_[i], runs_[i].bit != 0) || changed;
        }
        return changed;
    }
    const std::vector<std::uint32_t> &doubtful() const { return doubtful_; }
    const PixelRun &run(std::uint32_t i) const { return runs_[i]; }
    // Gives a run's pixel `bit`: true when that changed it.
    bool set(const PixelRun &r, bool bit)
    {
        uchar &now = masks_[static_cast<size_t>(r.rect)].data[r.pixel];
        const uchar want = bit ? 255 : 0;
        if (now == want)
            return false;
        now = want;
        return true;
    }
    // No run is in force: the masks are those in force.
    bool at_base() const { return in_force_ == 0; }
    const cv::Mat &mask(int r) const { return masks_[static_cast<size_t>(r)]; }

private:
    int first_met(const PixelRun &r) const { return dir_ > 0 ? r.from : r.to; }
    int last_met(const PixelRun &r) const { return dir_ > 0 ? r.to : r.from; }
    // `position` lies past `end` in the sweep's direction.
    bool beyond(int end, int position) const { return dir_ * (position - end) > 0; }
    bool reached(int end, int position) const { return dir_ * (position - end) >= 0; }
    bool base_bit(const PixelRun &r) const { return base_[static_cast<size_t>(r.rect)]->data[r.pixel] != 0; }

    const std::vector<PixelRun> &runs_;
    int dir_;
    std::array<const cv::Mat *, 2> base_;
    std::array<cv::Mat, 2> masks_;
    std::vector<std::uint32_t> enter_, leave_;  // in the order the sweep meets their first and last ends
    size_t entered_ = 0, left_ = 0, in_force_ = 0;
    std::vector<char> on_;
    std::vector<std::uint32_t> doubtful_;
};

struct WalkEnd {
    int found = -1;  // the nearest class that keeps the target
    int edge = -1;   // the farthest one of the run that starts there
};

// Visits the classes beyond the current one in direction `dir`, nearest first.
template <typename Keeps>
WalkEnd walk(const Classes &c, int dir, bool current_keeps, Keeps keeps)
{
    WalkEnd w;
    if (current_keeps)
        w.found = w.edge = c.current;
    for (int i = c.current + dir; i >= 0 && i < static_cast<int>(c.runs.size()); i += dir) {
        if (keeps(i)) {
            if (w.found < 0)
                w.found = i;
            w.edge = i;
        } else if (w.found >= 0) {
            break;
        }
    }
    return w;
}

TuneWindow window_of(const Tunable &t, long long value, long long lo, long long hi, const Classes &c,
                     bool current_keeps, const WalkEnd &down, const WalkEnd &up)
{
    TuneWindow w{t, value, lo, hi, current_keeps, false, 0, 0};
    if (current_keeps) {
        w.found = true;
        w.low = c.runs[static_cast<size_t>(down.edge)].first;
        w.high = c.runs[static_cast<size_t>(up.edge)].second;
        return w;
    }
    const long long below = down.found >= 0 ? value - c.runs[static_cast<size_t>(down.found)].second : -1;
    const long long above = up.found >= 0 ? c.runs[static_cast<size_t>(up.found)].first - value : -1;
    if (below < 0 && above < 0)
        return w;
    w.found = true;
    if (below >= 0 && (above < 0 || below <= above)) {
        w.low = c.runs[static_cast<size_t>(down.edge)].first;
        w.high = c.runs[static_cast<size_t>(down.found)].second;
    } else {
        w.low = c.runs[static_cast<size_t>(up.found)].first;
        w.high = c.runs[static_cast<size_t>(up.edge)].second;
    }
    return w;
}

// A hold acts as max(1, value / divisor) frames; a hold longer than the trace has frames is
// never reached, whatever its length.
Classes hold_classes(long long lo, long long hi, int divisor, long long frames)
{
    Classes c;
    const long long cap = frames + 1;
    const auto frames_of = [&](long long v) { return std::min(cap, std::max(1LL, v / divisor)); };
    for (long long v = lo; v <= hi;) {
        const long long h = frames_of(v);
        long long end = h == 1 ? 2LL * divisor - 1 : h == cap ? hi : h * divisor + divisor - 1;
        end = std::max(v, std::min(end, hi));
        c.runs.push_back({v, end});
        v = end + 1;
    }
    return c;
}

// True when the operator had not changed `setting` by the segment of distinct frame `f`: a
// value set at the start still applies there.
bool swept_in(const TuneTrace &t, size_t f, int setting)
{
    return segment_of(t, f).since[static_cast<size_t>(setting)] == SinceStart::Same;
}

// The cycle settings of each segment, with `setting` (-1: none) at `value` where it still
// stands as at the start, and a taught start threshold as `taught(tick)` counted at these values.
template <typename Taught>
std::vector<CycleSettings> segment_settings(const TuneTrace &t, Taught taught, int setting, long long value)
{
    std::vector<CycleSettings> all;
    all.reserve(t.segments.size());
    for (const TuneSegment &seg : t.segments) {
        CycleSettings c = seg.cycle;
        if (seg.threshold_tick >= 0)
            c.start_threshold = taught(static_cast<size_t>(seg.threshold_tick));
        if (setting >= 0) {
            const SinceStart since = seg.since[static_cast<size_t>(setting)];
            if (since == SinceStart::Same)
                cycle_value_of(c, setting) = static_cast<int>(value);
            else if (since == SinceStart::Clamped)  // a spin box's range and its truncation to int
                cycle_value_of(c, setting) = static_cast<int>(std::clamp<long long>(value, 10, 5000));
        }
        all.push_back(c);
    }
    return all;
}

// What one value class of a setting has judged so far: its own cycle, run a piece at a time,
// and how its verdicts stand against the target. Once it judges otherwise, it is done.
struct ClassRun final : CycleListener {
    CycleCursor cursor;
    bool dead = false;
    std::vector<bool> kinds;  // without expected verdicts: the verdicts it counted
    size_t checked = 0;       // those compared with the station's so far
    size_t station_next = 0;  // the station's verdict they are compared with next
    PartTracker parts;        // with expected verdicts: the parts by arrival
    // Its outcome of the last filtered picture of the pieces before, for ticks that count it later.
    PassOutcome carry{};
    std::vector<std::pair<size_t, int>> taught;  // black counts of ticks that taught a start threshold
    std::pair<size_t, int> last_tick{SIZE_MAX, 0};  // and of the last tick of the pieces before
    const TuneTrace *trace = nullptr;
    const std::vector<bool> *expected = nullptr;

    bool frame_done(size_t frame, const CycleState &c) override
    {
        if (expected)
            parts.frame(trace->frame_index[frame], c.state[1] == 1);
        return true;
    }
    bool tick_done(size_t tick, int verdict) override
    {
        if (expected) {
            parts.tick(trace->tick_number[tick], trace->tick_last_frame[tick],
                       verdict < 0 ? nullptr : verdict == 1 ? "OK" : "NG");
            for (const size_t i : parts.take_closed())
                if (judged_wrong_at(parts.parts(), *expected, i))
                    dead = true;
        } else if (verdict >= 0 && told(tick)) {
            kinds.push_back(verdict == 1);
            dead = !agrees();
        }
        return !dead;
    }
    bool told(size_t tick) const
    {
        return tick >= trace->tick_told.size() || trace->tick_told[tick] != 0;
    }
    // Its told verdicts and the station's agree as far as both go (the frames may differ).
    bool agrees()
    {
        const std::vector<CountedVerdict> &v = trace->verdicts;
        for (; checked < kinds.size(); ++checked) {
            while (station_next < v.size() && !told(static_cast<size_t>(v[station_next].tick)))
                ++station_next;
            if (station_next >= v.size())
                break;
            if (kinds[checked] != v[station_next++].ok)
                return false;
        }
        return true;
    }
    // Once the footage is over: it keeps the target.
    bool keeps()
    {
        if (dead)
            return false;
        if (!expected)
            return agrees()
                && kinds.size() == static_cast<size_t>(std::count_if(trace->verdicts.begin(), trace->verdicts.end(),
                                                                     [&](const CountedVerdict &v) {
                                                                         return told(static_cast<size_t>(v.tick));
                                                                     }));
        parts.finish();
        const size_t places = std::max(parts.parts().size(), expected->size());
        for (size_t i = 0; i < places; ++i)
            if (judged_wrong_at(parts.parts(), *expected, i))
                return false;
        return true;
    }
};

// The cycle at the values in force must count what the station counted, at the same ticks.
struct StationCheck final : CycleListener {
    CycleCursor cursor;
    const TuneTrace *trace = nullptr;
    size_t counted = 0;
    bool same = true;
    bool frame_done(size_t, const CycleState &) override { return true; }
    bool tick_done(size_t tick, int verdict) override
    {
        if (verdict < 0)
            return true;
        const std::vector<CountedVerdict> &v = trace->verdicts;
        same = counted < v.size() && v[counted].tick == static_cast<long long>(tick) && v[counted].ok == (verdict == 1);
        ++counted;
        return same;
    }
};

// One setting's sweep: its value classes (class i runs from starts[i] to the next start - 1,
// the last to hi), each with its run.
struct Sweep {
    size_t slot = 0;
    Tunable t{};
    long long value = 0, lo = 0, hi = 0;
    std::vector<long long> starts;
    std::vector<ClassRun> runs;
    // Colour bounds: the limits of the segments that sweep it, and per class and limits the
    // channel values admitted.
    std::vector<MaskLimits> variants;
    std::vector<std::vector<Values>> admits;

    size_t current() const
    {
        return static_cast<size_t>(std::upper_bound(starts.begin(), starts.end(), value) - starts.begin() - 1);
    }
    // Splits classes at `cuts`: the two parts of a class have judged alike so far, so each takes
    // a copy of its run.
    void refine(std::vector<long long> cuts)
    {
        cuts.erase(std::remove_if(cuts.begin(), cuts.end(), [&](long long c) { return c <= lo || c > hi; }), cuts.end());
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        std::vector<long long> merged;
        std::merge(starts.begin(), starts.end(), cuts.begin(), cuts.end(), std::back_inserter(merged));
        merged.erase(std::unique(merged.begin(), merged.end()), merged.end());
        if (merged.size() == starts.size())
            return;
        std::vector<ClassRun> split;
        split.reserve(merged.size());
        size_t from = 0;
        for (const long long start : merged) {
            while (from + 1 < starts.size() && starts[from + 1] <= start)
                ++from;
            split.push_back(runs[from]);
        }
        starts = std::move(merged);
        runs = std::move(split);
    }
    Classes classes() const
    {
        Classes c;
        for (size_t i = 0; i < starts.size(); ++i)
            c.runs.push_back({starts[i], i + 1 < starts.size() ? starts[i + 1] - 1 : hi});
        c.current = static_cast<int>(current());
        return c;
    }
};

// The part of the trace being judged: its distinct frames, steps, frame steps and ticks.
struct Piece {
    size_t d0 = 0, d1 = 0, s0 = 0, s1 = 0, f0 = 0, f1 = 0, t0 = 0, t1 = 0;
    Outcomes base;  // per distinct frame of the piece, at the values in force
    PassOutcome base_carry{};
    long long last_source = -1;  // the distinct picture of the last filtered frame step so far
    std::unique_ptr<SmoothingPlan> smoothing;
};

} // namespace

struct TuneStream::State {
    const std::vector<bool> *expected;
    int threads;
    SearchCache cache;
    bool started = false;
    std::vector<Sweep> sweeps;  // in the order of tunables()
    StationCheck check;
    Piece piece;  // the one being judged; its positions run on from the last one's ends
    SmoothingModels smoothing_models;
    size_t segments_seen = 0;

    void start(const TuneTrace &tr);
    bool self_check(const TuneTrace &tr, std::string &error);
    void update_colour_classes(const TuneTrace &tr, Sweep &w);
    // The outcome of distinct picture `id` for a class whose piece outcomes are `o`.
    const PassOutcome &outcome(const Outcomes &o, const PassOutcome &carry, long long id) const
    {
        return static_cast<size_t>(id) >= piece.d0 ? o[static_cast<size_t>(id) - piece.d0] : carry;
    }
    void advance(const TuneTrace &tr, Sweep &w, size_t i, Outcomes &o, int setting, long long value,
                 const std::function<void(size_t)> &search);
    void sweep_direction(const TuneTrace &tr, Sweep &w, int dir, PassWorkspace &ws);
};

void TuneStream::State::start(const TuneTrace &tr)
{
    started = true;
    check.cursor.state = tr.start;
    check.trace = &tr;
    ClassRun fresh;
    fresh.cursor.state = tr.start;
    fresh.trace = &tr;
    fresh.expected = expected;
    const std::vector<Tunable> &all = tunables();
    for (size_t s = 0; s < all.size(); ++s) {
        Sweep w;
        w.slot = s;
        w.t = all[s];
        const Tunable &t = w.t;
        if (t.kind == TuneKind::Hold || t.kind == TuneKind::Threshold) {
            CycleSettings c = tr.cycle;
            w.value = cycle_value_of(c, t.index);
        } else {
            w.value = mask_limit(tr.limits, t.index);
        }
        if (t.kind == TuneKind::Hold) {
            w.lo = std::min<long long>(t.low, w.value);
            w.hi = std::max<long long>(t.high, w.value);
            // Holds longer than the footage all judge alike: classes past it stay apart.
            for (const auto &run : hold_classes(w.lo, w.hi, t.divisor, 1LL << 40).runs)
                w.starts.push_back(run.first);
        } else if (t.kind == TuneKind::Threshold) {
            const Region &r = tr.segments.empty() ? Region{0, 0, 0, 0} : tr.segments.front().geometry.start;
            const long long width = static_cast<long long>(r.right) - r.left, height = static_cast<long long>(r.bottom) - r.top;
            const long long area = width > 0 && height > 0
                                       ? (width > INT_MAX / height ? INT_MAX : std::min<long long>(width * height, INT_MAX))
                                       : 0;
            w.lo = std::min<long long>(0, w.value);
            w.hi = std::max<long long>(area, w.value);
            w.starts = {w.lo};  // cut where the ticks' black counts put the rule's edges
        } else {
            w.lo = t.low;
            w.hi = t.high;
            if (t.kind == TuneKind::Smoothing)
                for (long long v = w.lo; v <= w.hi; ++v)
                    w.starts.push_back(v);
            else
                w.starts = {w.lo};  // cut where the limits of the segments admit other values
        }
        w.runs.assign(w.starts.size(), fresh);
        sweeps.push_back(std::move(w));
    }
}

void TuneStream::State::update_colour_classes(const TuneTrace &tr, Sweep &w)
{
    const Tunable &t = w.t;
    w.variants.clear();
    for (const TuneSegment &seg : tr.segments)
        if (seg.since[static_cast<size_t>(t.index)] == SinceStart::Same)
            limits_index(w.variants, seg.limits);
    // Per limits, the channel values each position of the bound admits.
    std::vector<std::vector<Values>> by_value(static_cast<size_t>(w.hi - w.lo + 1));
    std::vector<long long> cuts;
    for (long long v = w.lo; v <= w.hi; ++v) {
        std::vector<Values> &a = by_value[static_cast<size_t>(v - w.lo)];
        for (MaskLimits l : w.variants) {
            mask_limit(l, t.index) = static_cast<int>(v);
            a.push_back(channel_admitted(l, t.channel));
        }
        if (v > w.lo && a != by_value[static_cast<size_t>(v - w.lo - 1)])
            cuts.push_back(v);
    }
    w.refine(cuts);
    w.admits.clear();
    for (const long long start : w.starts)
        w.admits.push_back(by_value[static_cast<size_t>(start - w.lo)]);
}

bool TuneStream::State::self_check(const TuneTrace &tr, std::string &error)
{
    const size_t n = piece.d1 - piece.d0;
    piece.base.assign(n, PassOutcome{});
    std::vector<long long> wrong(n, -1);
    std::vector<const char *> what(n, "");
    std::atomic<size_t> next{0};
    std::vector<std::function<void()>> tasks(static_cast<size_t>(std::max(1, threads)), [&] {
        PassWorkspace ws;
        cv::Mat hc, hs;
        const auto same = [](const cv::Mat &a, const cv::Mat &b) {
            return a.size() == b.size() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
        };
        for (size_t k; (k = next++) < n;) {
            const size_t f = piece.d0 + k;
            const DistinctFrame &d = tr.distinct[f];
            const TuneGeometry &g = geometry_of(tr, f);
            smooth_read_pixels(g, d, limits_of(tr, f), ws, hc, hs);
            const PassOutcome o = run_pass(g, d.hsv_check, d.hsv_start, limits_of(tr, f), d.checked, ws, cache);
            piece.base[k] = o;
            const char *fault = nullptr;
            if (!same(hc, d.hsv_check) || !same(hs, d.hsv_start))
                fault = "smoothing";
            else if ((!g.check_read.empty() && pixels_hash(ws.picture(g.check_read)) != d.view_check)
                     || (!g.start_read.empty() && pixels_hash(ws.picture(g.start_read)) != d.view_start))
                fault = "picture";
            else if (d.checked && o.match != d.match)
                fault = "search";
            if (fault) {
                wrong[k] = d.first_frame;
                what[k] = fault;
            }
        }
    });
    run_parallel(tasks, threads);
    for (size_t k = 0; k < n; ++k)
        if (wrong[k] >= 0) {
            error = std::string("re-running the pass of frame ") + std::to_string(wrong[k]) + " differs from the station ("
                  + what[k] + ")";
            return false;
        }
    for (size_t j = piece.t0; j < piece.t1; ++j) {
        const int source = tr.tick_source[j];
        if (source >= 0
            && outcome(piece.base, piece.base_carry, tr.frame_distinct[static_cast<size_t>(source)])
                       .black[static_cast<size_t>(tr.tick_count[j])]
                   != tr.tick_black[j]) {
            error = "tick " + std::to_string(tr.tick_number[j]) + " counted other pixels than its frame's pass";
            return false;
        }
    }
    const std::vector<CycleSettings> settings =
        segment_settings(tr, [&](size_t tick) { return tr.tick_black[tick]; }, -1, 0);
    advance_cycle(check.cursor, tr.steps, piece.s1, settings, tr.frame_match.data() + piece.f0, piece.f0,
                  tr.tick_black.data() + piece.t0, piece.t0, check, tr.restarts);
    if (!check.same) {
        error = "re-running the cycle on the recorded signals counts other verdicts than the station";
        return false;
    }
    return true;
}

// A listener that hears nothing, for looking ahead on a copy of a cursor.
struct Lookahead final : CycleListener {
    bool frame_done(size_t, const CycleState &) override { return true; }
    bool tick_done(size_t, int) override { return true; }
};

// Whether the cycle starts again at a step from `first` to `last`.
bool restarts_within(const TuneTrace &tr, size_t first, size_t last)
{
    return std::any_of(tr.restarts.begin(), tr.restarts.end(),
                       [&](const CycleRestart &r) { return r.step >= first && r.step <= last; });
}

void TuneStream::State::advance(const TuneTrace &tr, Sweep &w, size_t i, Outcomes &o, int setting, long long value,
                                const std::function<void(size_t)> &search)
{
    ClassRun &run = w.runs[i];
    if (run.dead)
        return;
    std::vector<std::uint8_t> match(piece.f1 - piece.f0, 0);
    std::vector<int> black(piece.t1 - piece.t0);
    for (size_t j = piece.t0; j < piece.t1; ++j) {
        const int source = tr.tick_source[j];
        black[j - piece.t0] = source >= 0 ? outcome(o, run.carry, tr.frame_distinct[static_cast<size_t>(source)])
                                                .black[static_cast<size_t>(tr.tick_count[j])]
                                          : tr.tick_black[j];
    }
    const auto taught = [&](size_t tick) {
        if (tick >= piece.t0 && tick < piece.t1)
            return black[tick - piece.t0];
        for (const auto &[at, count] : run.taught)
            if (at == tick)
                return count;
        return tick == run.last_tick.first ? run.last_tick.second : tr.tick_black[tick];
    };
    run.trace = &tr;
    const std::vector<CycleSettings> settings = segment_settings(tr, taught, setting, value);
    // From tick to tick. A frame's match flag counts only where a verdict may follow before
    // main1() clears the verdict channel: the sequencer is armed (else nothing is counted before
    // the clearing that arms it) and at the next tick checking is on and the part present (else
    // that tick clears it). Only then is its search run; a frame beyond the last tick of the
    // piece, or before a restart, is searched.
    CycleCursor &cursor = run.cursor;
    while (cursor.step < piece.s1 && !run.dead) {
        size_t tick = cursor.step;
        while (tick < piece.s1 && tr.steps[tick].kind != CycleStep::Tick)
            ++tick;
        bool counts = true;
        if (tick < piece.s1 && !restarts_within(tr, cursor.step, tick)) {
            if (cursor.state.verdict_armed != 1 || !tr.steps[tick].active) {
                counts = false;
            } else {
                CycleCursor ahead = cursor;
                Lookahead none;
                advance_cycle(ahead, tr.steps, tick, settings, match.data(), piece.f0, black.data(), piece.t0, none,
                              tr.restarts);
                counts = ahead.state.state[1] == 1;
            }
        }
        for (size_t step = cursor.step, f = cursor.frame; step < tick; ++step) {
            if (tr.steps[step].kind != CycleStep::Frame)
                continue;
            const int id = tr.frame_distinct[f];
            std::uint8_t flag = tr.frame_match[f];
            if (id >= 0) {
                // A frame's picture is one of its own piece's (the carry holds counts for ticks).
                if (static_cast<size_t>(id) >= piece.d0 && counts && tr.steps[step].active
                    && o[static_cast<size_t>(id) - piece.d0].match == unknown_match)
                    search(static_cast<size_t>(id) - piece.d0);
                flag = outcome(o, run.carry, id).match;
                if (flag == unknown_match)
                    flag = 0;  // it does not count
            }
            match[f - piece.f0] = flag;
            ++f;
        }
        advance_cycle(cursor, tr.steps, std::min(tick + 1, piece.s1), settings, match.data(), piece.f0, black.data(),
                      piece.t0, run, tr.restarts);
    }
    if (!run.dead && !expected)
        run.dead = !run.agrees();
    for (const TuneSegment &seg : tr.segments) {
        const size_t at = static_cast<size_t>(seg.threshold_tick);
        if (seg.threshold_tick < 0 || std::any_of(run.taught.begin(), run.taught.end(), [&](const auto &t) { return t.first == at; }))
            continue;
        if (at >= piece.t0 && at < piece.t1)
            run.taught.push_back({at, black[at - piece.t0]});
        else if (at == run.last_tick.first)
            run.taught.push_back(run.last_tick);
    }
    // An action after this piece may teach the start threshold from its last tick.
    if (piece.t1 > piece.t0)
        run.last_tick = {piece.t1 - 1, black.back()};
    if (piece.last_source >= static_cast<long long>(piece.d0))
        run.carry = o[static_cast<size_t>(piece.last_source) - piece.d0];
}

// One direction of one setting over the piece, from the value in force outwards (dir -1 takes
// the class in force itself first). Without expected verdicts the values in force keep the
// target, so once a class judges otherwise the classes beyond it can no longer join the window.
void TuneStream::State::sweep_direction(const TuneTrace &tr, Sweep &w, int dir, PassWorkspace &ws)
{
    const Tunable &t = w.t;
    const size_t n = piece.d1 - piece.d0;
    const long long current = static_cast<long long>(w.current());
    Outcomes o = piece.base;
    const bool cycle_setting = t.kind == TuneKind::Hold || t.kind == TuneKind::Threshold;
    std::vector<int> variant(n, -1);
    std::vector<Values> present(n);
    if (t.kind == TuneKind::ColourBound)
        for (size_t k = 0; k < n; ++k) {
            const size_t f = piece.d0 + k;
            if (!swept_in(tr, f, t.index))
                continue;
            variant[k] = static_cast<int>(limits_index(w.variants, limits_of(tr, f)));
            present[k] = values_present(tr.distinct[f], limits_of(tr, f), t.channel);
        }
    // Smoothing: per frame with runs, the masks as the last position left them.
    const SmoothingPlan *plan = piece.smoothing.get();
    const bool smoothing = t.kind == TuneKind::Smoothing;
    std::vector<std::unique_ptr<RunSweep>> runs(smoothing ? n : 0);
    if (smoothing)
        for (size_t k = 0; k < n; ++k) {
            const std::vector<PixelRun> &mine = plan->runs[t.index == FilterLoc1 ? 0 : 1][k];
            if (swept_in(tr, piece.d0 + k, t.index) && !mine.empty())
                runs[k] = std::make_unique<RunSweep>(mine, dir, plan->mask[0][k], plan->mask[1][k]);
        }
    cv::Mat hsv, fresh;

    size_t last = static_cast<size_t>(current);
    bool beyond = false;  // past a class that judged otherwise
    for (long long i = dir < 0 ? current : current + 1; i >= 0 && i < static_cast<long long>(w.starts.size()); i += dir) {
        ClassRun &run = w.runs[static_cast<size_t>(i)];
        if (beyond)
            run.dead = true;
        if (run.dead) {
            beyond = !expected;
            continue;
        }
        const long long value = w.starts[static_cast<size_t>(i)];
        if (t.kind == TuneKind::ColourBound && static_cast<size_t>(i) != last) {
            for (size_t k = 0; k < n; ++k) {
                if (variant[k] < 0)
                    continue;
                const size_t v = static_cast<size_t>(variant[k]);
                if (!(present[k] & (w.admits[static_cast<size_t>(i)][v] ^ w.admits[last][v])).any())
                    continue;
                const size_t f = piece.d0 + k;
                MaskLimits l = limits_of(tr, f);
                mask_limit(l, t.index) = static_cast<int>(value);
                const DistinctFrame &d = tr.distinct[f];
                o[k] = run_pass(geometry_of(tr, f), d.hsv_check, d.hsv_start, l, d.checked, ws, cache, false);
            }
            last = static_cast<size_t>(i);
        } else if (smoothing) {
            // The runs in force give each frame's masks; only doubtful pixels are filtered, and a
            // frame whose masks come out as before keeps its outcome without a search.
            const int position = static_cast<int>(value);
            for (size_t k = 0; k < n; ++k) {
                RunSweep *sweep = runs[k].get();
                if (!sweep)
                    continue;
                bool changed = sweep->move_to(position);
                const size_t f = piece.d0 + k;
                const TuneGeometry &g = geometry_of(tr, f);
                if (!sweep->doubtful().empty()) {
                    MaskLimits l = limits_of(tr, f);
                    mask_limit(l, t.index) = position;
                    for (int r = 0; r < 2; ++r) {
                        const cv::Rect &read = read_rect(g, r);
                        cv::Rect box;
                        for (const std::uint32_t i : sweep->doubtful()) {
                            const PixelRun &p = sweep->run(i);
                            if (p.rect == r)
                                box |= cv::Rect(read.x + p.pixel % read.width, read.y + p.pixel / read.width, 1, 1);
                        }
                        if (box.empty())
                            continue;
                        smooth_box(g, tr.distinct[f], r, box, l, ws, hsv, fresh);
                        for (const std::uint32_t i : sweep->doubtful()) {
                            const PixelRun &p = sweep->run(i);
                            if (p.rect == r)
                                changed = sweep->set(p, fresh.at<uchar>(read.y + p.pixel / read.width - box.y,
                                                                        read.x + p.pixel % read.width - box.x)
                                                            != 0)
                                       || changed;
                        }
                    }
                }
                if (changed)
                    o[k] = sweep->at_base() ? piece.base[k]
                                            : pass_from_masks(g, sweep->mask(0), sweep->mask(1), tr.distinct[f].checked,
                                                              ws, cache, false);
            }
        }
        // A search the cycle asks for runs on the frame's picture at this value.
        const auto search = [&](size_t k) {
            const size_t f = piece.d0 + k;
            const TuneGeometry &g = geometry_of(tr, f);
            const DistinctFrame &d = tr.distinct[f];
            if (t.kind == TuneKind::ColourBound) {
                MaskLimits l = limits_of(tr, f);
                mask_limit(l, t.index) = static_cast<int>(value);
                o[k] = run_pass(g, d.hsv_check, d.hsv_start, l, d.checked, ws, cache);
            } else if (smoothing && runs[k]) {
                o[k] = pass_from_masks(g, runs[k]->mask(0), runs[k]->mask(1), d.checked, ws, cache);
            }
        };
        advance(tr, w, static_cast<size_t>(i), o, cycle_setting ? t.index : -1, value, search);
        if (run.dead)
            beyond = !expected;
    }
}

TuneStream::TuneStream(const std::vector<bool> *expected, int threads)
    : s_(std::make_unique<State>())
{
    s_->expected = expected;
    s_->threads = std::max(1, threads);
}

TuneStream::~TuneStream() = default;

size_t TuneStream::judged_distinct() const
{
    return s_->piece.d1;
}

long long TuneStream::searches() const
{
    return s_->cache.searches();
}

std::size_t TuneStream::held_bytes()
{
    return ColourBitTable::bytes() + 2 * SmoothingModel::bytes();
}

bool TuneStream::add(const TuneTrace &trace, size_t end_step, std::string &error)
{
    // The sweeps run one small picture per thread at a time: OpenCV's own threads would only
    // contend with them.
    struct SerialKernels {
        int before = cv::getNumThreads();
        SerialKernels() { cv::setNumThreads(1); }
        ~SerialKernels() { cv::setNumThreads(before); }
    } serial;
    State &s = *s_;
    if (!s.started)
        s.start(trace);
    Piece &p = s.piece;
    p.d0 = p.d1;
    p.d1 = trace.distinct.size();
    p.s0 = p.s1;
    p.s1 = end_step;
    p.f0 = p.f1;
    p.t0 = p.t1;
    for (size_t i = p.s0; i < p.s1; ++i)
        (trace.steps[i].kind == CycleStep::Frame ? p.f1 : p.t1) += 1;
    // Most pictures recur within a piece, not across hours: the cache stays bounded.
    s.cache.trim(1 << 18);

    if (!s.self_check(trace, error))
        return false;
    p.smoothing = std::make_unique<SmoothingPlan>();
    if (!plan_smoothing(trace, p.d0, p.d1, s.threads, s.smoothing_models, *p.smoothing, error))
        return false;

    // New segments may bring limits that admit other values; new ticks other black counts.
    std::vector<long long> threshold_cuts;
    for (size_t j = p.t0; j < p.t1; ++j)
        threshold_cuts.push_back(lowest_threshold_absent(trace.tick_black[j]));
    for (Sweep &w : s.sweeps) {
        if (w.t.kind == TuneKind::Threshold)
            w.refine(threshold_cuts);
        else if (w.t.kind == TuneKind::ColourBound && trace.segments.size() != s.segments_seen)
            s.update_colour_classes(trace, w);
    }
    s.segments_seen = trace.segments.size();
    long long last_source = p.last_source;
    for (size_t f = p.f0; f < p.f1; ++f)
        if (trace.frame_distinct[f] >= 0)
            last_source = trace.frame_distinct[f];

    std::vector<std::function<void()>> tasks;
    // The smoothing sweeps are the longest: they go first.
    for (int pass = 0; pass < 2; ++pass)
        for (Sweep &w : s.sweeps) {
            if ((w.t.kind == TuneKind::Smoothing) != (pass == 0))
                continue;
            for (const int dir : {-1, +1})
                tasks.push_back([&, w = &w, dir] {
                    PassWorkspace ws;
                    s.sweep_direction(trace, *w, dir, ws);
                });
        }
    p.last_source = last_source;
    run_parallel(tasks, s.threads);
    if (last_source >= static_cast<long long>(p.d0))
        p.base_carry = p.base[static_cast<size_t>(last_source) - p.d0];
    p.smoothing.reset();
    Outcomes().swap(p.base);
    return true;
}

bool TuneStream::finish(const TuneTrace &trace, const std::function<void(int, int)> &progress,
                        std::vector<TuneWindow> &windows, std::string &error)
{
    State &s = *s_;
    if (!add(trace, trace.steps.size(), error))
        return false;
    if (s.check.counted != trace.verdicts.size()) {
        error = "re-running the cycle on the recorded signals counts other verdicts than the station";
        return false;
    }
    windows.assign(s.sweeps.size(), TuneWindow{});
    int done = 0;
    for (Sweep &w : s.sweeps) {
        const Classes c = w.classes();
        std::vector<char> keeps(w.runs.size());
        for (size_t i = 0; i < w.runs.size(); ++i)
            keeps[i] = w.runs[i].keeps() ? 1 : 0;
        const bool now = keeps[static_cast<size_t>(c.current)] != 0;
        const auto kept = [&](int i) { return keeps[static_cast<size_t>(i)] != 0; };
        windows[w.slot] = window_of(w.t, w.value, w.lo, w.hi, c, now, walk(c, -1, now, kept), walk(c, +1, now, kept));
        if (progress)
            progress(++done, static_cast<int>(s.sweeps.size()));
    }
    return true;
}

bool tune_windows(const TuneTrace &trace, const std::vector<bool> *expected, int threads,
                  const std::function<void(int, int)> &progress, std::vector<TuneWindow> &windows,
                  std::string &error)
{
    TuneStream stream(expected, threads);
    return stream.finish(trace, progress, windows, error);
}
