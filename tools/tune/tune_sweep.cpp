#include "tools/tune/tune_sweep.h"

#include "core/cycle.h"
#include "core/master_file.h"
#include "tools/tune/tune_pass.h"
#include "tools/tune/tune_smoothing.h"
#include "core/region_mask.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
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

// Where a smoothing sweep has to filter again: per distinct frame and read rectangle (0 the
// check region, 1 the start region), the box around the pixels whose mask bit some sigma could
// change, and the masks at the values in force.
struct SmoothingPlan {
    std::vector<cv::Rect> box[2];
    std::vector<cv::Mat> mask[2];
    // Per slider (0 filter_loc1, 1 filter_loc2) and distinct frame: the positions at which some
    // pixel's bit may differ from the values in force; elsewhere the frame keeps its outcome.
    std::vector<SmoothingPositions> differs[2];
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

// True when the operator had not changed `setting` by the segment of distinct frame `f`: a
// value set at the start still applies there.
bool swept_in(const TuneTrace &t, size_t f, int setting)
{
    return segment_of(t, f).since[static_cast<size_t>(setting)] == SinceStart::Same;
}

// The cycle settings of each segment, with `setting` (-1: none) at `value` where it still
// stands as at the start, and a taught start threshold as its tick counted at these values.
std::vector<CycleSettings> segment_settings(const TuneTrace &t, const std::vector<int> &black, int setting,
                                            long long value)
{
    std::vector<CycleSettings> all;
    all.reserve(t.segments.size());
    for (const TuneSegment &seg : t.segments) {
        CycleSettings c = seg.cycle;
        if (seg.threshold_tick >= 0)
            c.start_threshold = black[static_cast<size_t>(seg.threshold_tick)];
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

struct Context {
    const TuneTrace &trace;
    // The verdicts to keep: the parts lined up with `expected` by arrival when given, else the
    // sequence counted at the values in force.
    const std::vector<bool> *expected;
    std::vector<bool> counted;
    Outcomes base;  // per distinct frame, at the values in force
    SearchCache cache;
    std::unique_ptr<SmoothingPlan> smoothing;

    // The target verdicts with these pass outcomes, and `setting` (a cycle setting, -1 for
    // none) at `value` from the start until the operator changed it.
    bool keeps(const Outcomes &o, int setting = -1, long long value = 0) const
    {
        const TuneTrace &t = trace;
        std::vector<std::uint8_t> match(t.frame_distinct.size());
        for (size_t i = 0; i < match.size(); ++i)
            match[i] = t.frame_distinct[i] >= 0 ? o[static_cast<size_t>(t.frame_distinct[i])].match : t.frame_match[i];
        std::vector<int> black(t.tick_black.size());
        for (size_t j = 0; j < black.size(); ++j) {
            const int source = t.tick_source[j];
            black[j] = source >= 0 ? o[static_cast<size_t>(t.frame_distinct[static_cast<size_t>(source)])]
                                         .black[static_cast<size_t>(t.tick_count[j])]
                                   : t.tick_black[j];
        }
        const std::vector<CycleSettings> settings = segment_settings(t, black, setting, value);
        if (expected)
            return cycle_parts_as_expected(t.steps, t.start, settings, match, black,
                                           {t.frame_index, t.tick_number, t.tick_last_frame}, *expected);
        return cycle_counts(t.steps, t.start, settings, match, black, counted);
    }
};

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

// A smoothed pixel's channels lie between the least and the greatest of its neighbourhood's
// (a weighted mean, rounded), so
// its value V = max(B, G, R) does too: where hue and saturation admit everything and the value
// bounds admit all of that span or none of it, no sigma can change the pixel's mask bit.
bool plan_smoothing(const TuneTrace &tr, int threads, SmoothingPlan &plan, std::string &error)
{
    const size_t n = tr.distinct.size();
    for (int r = 0; r < 2; ++r) {
        plan.box[r].assign(n, cv::Rect());
        plan.mask[r].assign(n, cv::Mat());
        plan.differs[r].assign(n, SmoothingPositions());
    }
    // What each set of limits that some segment has makes of the smoothing, worked out once:
    // whether the value bounds alone decide the mask, how many V values they admit below
    // each, and the pair of models.
    struct LimitsPlan {
        bool v_only = false;
        int admitted_below[257] = {0};
        std::array<std::unique_ptr<SmoothingModel>, 2> models;
    };
    std::vector<MaskLimits> plan_limits;
    std::vector<LimitsPlan> limits_plans;
    std::vector<size_t> plan_of(tr.segments.size());
    for (size_t k = 0; k < tr.segments.size(); ++k) {
        plan_of[k] = limits_index(plan_limits, tr.segments[k].limits);
        if (plan_of[k] < limits_plans.size())
            continue;
        const MaskLimits &l = tr.segments[k].limits;
        LimitsPlan p;
        const Values hue = channel_admitted(l, 0), sat = channel_admitted(l, 1), value = channel_admitted(l, 2);
        p.v_only = sat.all();
        for (int h = 0; h < 180; ++h)
            p.v_only = p.v_only && hue[static_cast<size_t>(h)];
        // The admitted values of V, an interval (the threshold is a box).
        int v_low = 256, v_high = -1;
        for (int v = 0; v < 256; ++v) {
            const bool in = value[static_cast<size_t>(v)];
            p.admitted_below[v + 1] = p.admitted_below[v] + (in ? 1 : 0);
            if (in) {
                v_low = std::min(v_low, v);
                v_high = v;
            }
        }
        p.models = {std::make_unique<SmoothingModel>(l, true, v_low, v_high),
                    std::make_unique<SmoothingModel>(l, false, v_low, v_high)};
        limits_plans.push_back(std::move(p));
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> same{true}, modelled{true};
    std::vector<std::function<void()>> tasks(static_cast<size_t>(std::max(1, threads)), [&] {
        PassWorkspace ws;
        cv::Mat lo, hi, hsv, fresh;
        // The filter's neighbourhood: the points within 2 pixels of the centre.
        cv::Mat kernel(5, 5, CV_8UC1, cv::Scalar(0));
        for (int y = -2; y <= 2; ++y)
            for (int x = -2; x <= 2; ++x)
                kernel.at<uchar>(y + 2, x + 2) = x * x + y * y <= 4 ? 1 : 0;
        for (size_t f; (f = next++) < n;) {
            const DistinctFrame &d = tr.distinct[f];
            const TuneGeometry &g = geometry_of(tr, f);
            const MaskLimits &limits = limits_of(tr, f);
            const LimitsPlan &lp = limits_plans[plan_of[static_cast<size_t>(d.segment)]];
            const bool v_only = lp.v_only;
            const int *admitted_below = lp.admitted_below;
            for (int r = 0; r < 2; ++r) {
                const cv::Rect &read = read_rect(g, r);
                if (read.empty())
                    continue;
                colour_threshold(r == 0 ? d.hsv_check : d.hsv_start, limits, plan.mask[r][f]);
                if (!v_only) {
                    plan.box[r][f] = read;
                    for (SmoothingPositions *differs : {&plan.differs[0][f], &plan.differs[1][f]})
                        differs->set();
                    continue;
                }
                const cv::Mat &bgr = r == 0 ? d.bgr_check : d.bgr_start;
                const cv::Point at = (r == 0 ? g.check_wide : g.start_wide).tl();
                cv::erode(bgr, lo, kernel);
                cv::dilate(bgr, hi, kernel);
                int x0 = INT_MAX, y0 = INT_MAX, x1 = -1, y1 = -1;
                for (int y = read.y; y < read.y + read.height; ++y) {
                    const cv::Vec3b *pl = lo.ptr<cv::Vec3b>(y - at.y), *ph = hi.ptr<cv::Vec3b>(y - at.y);
                    for (int x = read.x; x < read.x + read.width; ++x) {
                        const cv::Vec3b &a = pl[x - at.x], &b = ph[x - at.x];
                        const int least = std::max({a[0], a[1], a[2]}), most = std::max({b[0], b[1], b[2]});
                        const int in = admitted_below[most + 1] - admitted_below[least];
                        if (in != 0 && in != most - least + 1) {
                            const cv::Point pixel(x - at.x, y - at.y);
                            const bool base = plan.mask[r][f].at<uchar>(y - read.y, x - read.x) != 0;
                            for (int s = 0; s < 2; ++s)
                                if (!lp.models[static_cast<size_t>(s)]->mark_pixel(bgr, pixel, base, plan.differs[s][f]))
                                    modelled = false;
                            x0 = std::min(x0, x);
                            x1 = std::max(x1, x);
                            y0 = std::min(y0, y);
                            y1 = std::max(y1, y);
                        }
                    }
                }
                if (x1 < 0)
                    continue;
                plan.box[r][f] = cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
                // Filtering the box alone must give what the station computed there.
                smooth_box(g, d, r, plan.box[r][f], limits, ws, hsv, fresh);
                if (cv::norm(fresh, plan.mask[r][f](plan.box[r][f] - read.tl()), cv::NORM_INF) != 0)
                    same = false;
            }
        }
    });
    run_parallel(tasks, threads);
    if (!same)
        error = "smoothing part of a region differs from smoothing the whole frame";
    else if (!modelled)
        error = "the smoothing's weighted mean, worked out per pixel, differs from the station's filter";
    return same && modelled;
}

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

int class_of(const Classes &c, long long value)
{
    for (size_t i = 0; i < c.runs.size(); ++i)
        if (c.runs[i].first <= value && value <= c.runs[i].second)
            return static_cast<int>(i);
    return 0;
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

// The verdicts change only where the threshold passes the lowest under which one tick's black
// count no longer counts as present.
Classes threshold_classes(long long lo, long long hi, const std::vector<int> &blacks)
{
    std::vector<long long> starts;
    for (const int b : blacks)
        if (lowest_threshold_absent(b) > lo && lowest_threshold_absent(b) <= hi)
            starts.push_back(lowest_threshold_absent(b));
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    Classes c;
    long long from = lo;
    for (const long long s : starts) {
        c.runs.push_back({from, s - 1});
        from = s;
    }
    c.runs.push_back({from, hi});
    return c;
}

TuneWindow cycle_window(const Context &ctx, const Tunable &t)
{
    const TuneTrace &tr = ctx.trace;
    CycleSettings s = tr.cycle;
    const long long value = cycle_value_of(s, t.index);
    long long lo = t.low, hi = t.high;
    Classes c;
    if (t.kind == TuneKind::Hold) {
        lo = std::min<long long>(lo, value);
        hi = std::max<long long>(hi, value);
        c = hold_classes(lo, hi, t.divisor, static_cast<long long>(tr.frame_distinct.size()));
    } else {
        const Region &r = tr.segments.empty() ? Region{0, 0, 0, 0} : tr.segments.front().geometry.start;
        const long long w = static_cast<long long>(r.right) - r.left, h = static_cast<long long>(r.bottom) - r.top;
        hi = w > 0 && h > 0 ? (w > INT_MAX / h ? INT_MAX : std::min<long long>(w * h, INT_MAX)) : 0;
        lo = std::min<long long>(0, value);
        hi = std::max<long long>(hi, value);
        c = threshold_classes(lo, hi, tr.tick_black);
    }
    c.current = class_of(c, value);
    const auto keeps = [&](int i) { return ctx.keeps(ctx.base, t.index, c.runs[static_cast<size_t>(i)].first); };
    const bool now = ctx.keeps(ctx.base);
    return window_of(t, value, lo, hi, c, now, walk(c, -1, now, keeps), walk(c, +1, now, keeps));
}

// The limits under which a sweep of `t` judges each distinct frame: `variant[f]` indexes
// `limits`, -1 where the operator had changed the setting by that frame's segment.
void sweep_variants(const TuneTrace &tr, const Tunable &t, std::vector<MaskLimits> &limits, std::vector<int> &variant)
{
    variant.assign(tr.distinct.size(), -1);
    for (size_t f = 0; f < tr.distinct.size(); ++f) {
        if (!swept_in(tr, f, t.index))
            continue;
        variant[f] = static_cast<int>(limits_index(limits, limits_of(tr, f)));
    }
}

// The classes of a colour bound: values whose admitted channel values are the same under
// every variant of the other limits. `admits[class][variant]`.
Classes colour_classes(const TuneTrace &tr, const Tunable &t, const std::vector<MaskLimits> &variants,
                       std::vector<std::vector<Values>> &admits)
{
    Classes c;
    for (int v = t.low; v <= t.high; ++v) {
        std::vector<Values> a;
        for (MaskLimits l : variants) {
            mask_limit(l, t.index) = v;
            a.push_back(channel_admitted(l, t.channel));
        }
        if (admits.empty() || a != admits.back()) {
            admits.push_back(std::move(a));
            c.runs.push_back({v, v});
        } else {
            c.runs.back().second = v;
        }
    }
    c.current = class_of(c, mask_limit(tr.limits, t.index));
    return c;
}

// One direction of one filter setting's sweep, from the values in force outwards.
WalkEnd filter_walk(Context &ctx, const Tunable &t, const Classes &c, const std::vector<std::vector<Values>> &admits,
                    const std::vector<int> &variant, const std::vector<Values> &present, int dir, bool current_keeps)
{
    const TuneTrace &tr = ctx.trace;
    Outcomes outcomes = ctx.base;
    PassWorkspace ws;
    cv::Mat hsv_check, hsv_start, mask;

    if (t.kind == TuneKind::ColourBound) {
        size_t last = static_cast<size_t>(c.current);
        return walk(c, dir, current_keeps, [&](int i) {
            const int v = static_cast<int>(c.runs[static_cast<size_t>(i)].first);
            for (size_t f = 0; f < tr.distinct.size(); ++f) {
                if (variant[f] < 0)
                    continue;
                const size_t k = static_cast<size_t>(variant[f]);
                if (!(present[f] & (admits[static_cast<size_t>(i)][k] ^ admits[last][k])).any())
                    continue;
                MaskLimits l = limits_of(tr, f);
                mask_limit(l, t.index) = v;
                const DistinctFrame &d = tr.distinct[f];
                outcomes[f] = run_pass(geometry_of(tr, f), d.hsv_check, d.hsv_start, l, d.checked, ws, ctx.cache);
            }
            last = static_cast<size_t>(i);
            return ctx.keeps(outcomes);
        });
    }

    // Smoothing: every value filters anew, but only where a pixel's mask can change at all;
    // a frame whose masks come out as before keeps its outcome without a search.
    const SmoothingPlan &plan = *ctx.smoothing;
    const std::vector<SmoothingPositions> &differs = plan.differs[t.index == FilterLoc1 ? 0 : 1];
    // A working copy of the masks only where some position may change them.
    std::vector<std::array<cv::Mat, 2>> masks(tr.distinct.size());
    for (size_t f = 0; f < tr.distinct.size(); ++f)
        if (differs[f].any())
            for (int r = 0; r < 2; ++r)
                masks[f][static_cast<size_t>(r)] = plan.mask[r][f].clone();
    cv::Mat hsv, fresh;
    std::vector<char> at_base(tr.distinct.size(), 1);
    return walk(c, dir, current_keeps, [&](int i) {
        const int position = static_cast<int>(c.runs[static_cast<size_t>(i)].first);
        for (size_t f = 0; f < tr.distinct.size(); ++f) {
            if (variant[f] < 0)
                continue;
            if (!differs[f][static_cast<size_t>(position)]) {
                if (!at_base[f]) {
                    for (int r = 0; r < 2; ++r)
                        if (!plan.mask[r][f].empty())
                            plan.mask[r][f].copyTo(masks[f][static_cast<size_t>(r)]);
                    outcomes[f] = ctx.base[f];
                    at_base[f] = 1;
                }
                continue;
            }
            at_base[f] = 0;
            const TuneGeometry &g = geometry_of(tr, f);
            MaskLimits l = limits_of(tr, f);
            mask_limit(l, t.index) = position;
            bool changed = false;
            for (int r = 0; r < 2; ++r) {
                if (plan.box[r][f].empty())
                    continue;
                smooth_box(g, tr.distinct[f], r, plan.box[r][f], l, ws, hsv, fresh);
                cv::Mat now = masks[f][static_cast<size_t>(r)](plan.box[r][f] - read_rect(g, r).tl());
                if (cv::norm(fresh, now, cv::NORM_INF) != 0) {
                    fresh.copyTo(now);
                    changed = true;
                }
            }
            if (changed)
                outcomes[f] = pass_from_masks(g, masks[f][0], masks[f][1], tr.distinct[f].checked, ws, ctx.cache);
        }
        return ctx.keeps(outcomes);
    });
}

bool self_check(Context &ctx, int threads, std::string &error)
{
    const TuneTrace &tr = ctx.trace;
    const size_t n = tr.distinct.size();
    ctx.base.assign(n, PassOutcome{});
    std::vector<long long> wrong(n, -1);
    std::vector<const char *> what(n, "");
    std::atomic<size_t> next{0};
    std::vector<std::function<void()>> tasks(static_cast<size_t>(std::max(1, threads)), [&] {
        PassWorkspace ws;
        cv::Mat hc, hs;
        const auto same = [](const cv::Mat &a, const cv::Mat &b) {
            return a.size() == b.size() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
        };
        for (size_t f; (f = next++) < n;) {
            const DistinctFrame &d = tr.distinct[f];
            const TuneGeometry &g = geometry_of(tr, f);
            smooth_read_pixels(g, d, limits_of(tr, f), ws, hc, hs);
            const PassOutcome o = run_pass(g, d.hsv_check, d.hsv_start, limits_of(tr, f), d.checked, ws, ctx.cache);
            ctx.base[f] = o;
            const char *fault = nullptr;
            if (!same(hc, d.hsv_check) || !same(hs, d.hsv_start))
                fault = "smoothing";
            else if ((!g.check_read.empty() && pixels_hash(ws.picture(g.check_read)) != d.view_check)
                     || (!g.start_read.empty() && pixels_hash(ws.picture(g.start_read)) != d.view_start))
                fault = "picture";
            else if (d.checked && o.match != d.match)
                fault = "search";
            if (fault) {
                wrong[f] = d.first_frame;
                what[f] = fault;
            }
        }
    });
    run_parallel(tasks, threads);
    for (size_t f = 0; f < n; ++f)
        if (wrong[f] >= 0) {
            error = std::string("re-running the pass of frame ") + std::to_string(wrong[f]) + " differs from the station ("
                  + what[f] + ")";
            return false;
        }
    for (size_t j = 0; j < tr.tick_black.size(); ++j) {
        const int source = tr.tick_source[j];
        if (source >= 0
            && ctx.base[static_cast<size_t>(tr.frame_distinct[static_cast<size_t>(source)])]
                       .black[static_cast<size_t>(tr.tick_count[j])]
                   != tr.tick_black[j]) {
            error = "tick " + std::to_string(tr.tick_number[j]) + " counted other pixels than its frame's pass";
            return false;
        }
    }
    if (simulate_cycle(tr.steps, tr.start, segment_settings(tr, tr.tick_black, -1, 0), tr.frame_match, tr.tick_black)
        != tr.verdicts) {
        error = "re-running the cycle on the recorded signals counts other verdicts than the station";
        return false;
    }
    return true;
}

} // namespace

std::vector<bool> counted_kinds(const TuneTrace &trace)
{
    std::vector<bool> kinds;
    for (const CountedVerdict &v : trace.verdicts)
        kinds.push_back(v.ok);
    return kinds;
}

bool tune_windows(const TuneTrace &trace, const std::vector<bool> *expected, int threads,
                  const std::function<void(int, int)> &progress, std::vector<TuneWindow> &windows,
                  std::string &error)
{
    // The sweeps run one small picture per thread at a time: OpenCV's own threads would only
    // contend with them.
    struct SerialKernels {
        int before = cv::getNumThreads();
        SerialKernels() { cv::setNumThreads(1); }
        ~SerialKernels() { cv::setNumThreads(before); }
    } serial;
    Context ctx{trace, expected, counted_kinds(trace), {}, {}, nullptr};
    if (!self_check(ctx, threads, error))
        return false;

    ctx.smoothing = std::make_unique<SmoothingPlan>();
    if (!plan_smoothing(trace, threads, *ctx.smoothing, error))
        return false;

    const std::vector<Tunable> &all = tunables();
    windows.assign(all.size(), TuneWindow{});
    std::atomic<int> done{0};
    const auto finished = [&] {
        const int d = ++done;
        if (progress)
            progress(d, static_cast<int>(all.size()));
    };

    // Per filter setting: its classes, the values present per frame, the two walks.
    struct FilterJob {
        size_t slot;
        Classes classes;
        std::vector<MaskLimits> variants;
        std::vector<int> variant;  // per distinct frame
        std::vector<std::vector<Values>> admits;
        std::vector<Values> present;
        bool now = false;
        WalkEnd ends[2];
        std::atomic<int> halves{0};
    };
    std::vector<std::unique_ptr<FilterJob>> jobs;
    for (size_t s = 0; s < all.size(); ++s) {
        const Tunable &t = all[s];
        if (t.kind == TuneKind::Hold || t.kind == TuneKind::Threshold) {
            windows[s] = cycle_window(ctx, t);
            finished();
            continue;
        }
        auto job = std::make_unique<FilterJob>();
        job->slot = s;
        sweep_variants(trace, t, job->variants, job->variant);
        if (t.kind == TuneKind::ColourBound) {
            job->classes = colour_classes(trace, t, job->variants, job->admits);
            for (size_t f = 0; f < trace.distinct.size(); ++f)
                job->present.push_back(job->variant[f] < 0 ? Values()
                                                           : values_present(trace.distinct[f], limits_of(trace, f),
                                                                            t.channel));
        } else {
            for (int v = t.low; v <= t.high; ++v)
                job->classes.runs.push_back({v, v});
            job->classes.current = class_of(job->classes, mask_limit(trace.limits, t.index));
        }
        job->now = ctx.keeps(ctx.base);
        jobs.push_back(std::move(job));
    }
    // The smoothing sweeps are the longest: they go first.
    std::vector<std::function<void()>> tasks;
    for (int pass = 0; pass < 2; ++pass)
        for (auto &job : jobs) {
            const Tunable &t = all[job->slot];
            if ((t.kind == TuneKind::Smoothing) != (pass == 0))
                continue;
            for (int half = 0; half < 2; ++half)
                tasks.push_back([&, j = job.get(), half] {
                    j->ends[half] = filter_walk(ctx, all[j->slot], j->classes, j->admits, j->variant, j->present,
                                                half == 0 ? -1 : +1, j->now);
                    if (++j->halves == 2)
                        finished();
                });
        }
    run_parallel(tasks, threads);
    for (auto &job : jobs) {
        const Tunable &t = all[job->slot];
        const long long value = mask_limit(trace.limits, t.index);
        windows[job->slot] = window_of(t, value, t.low, t.high, job->classes, job->now, job->ends[0], job->ends[1]);
    }
    return true;
}
