/*
 * Replays one capture pass on the read pixels of a recorded frame. The frame is smoothed to HSV,
 * thresholded into masks, painted into the worker's picture, overlaid with rectangles, searched
 * and counted, in that order, because each step reads what the earlier ones drew. Masks are
 * painted only inside the read rectangles, so other pixels of the picture mean nothing. The search
 * cache locks itself and can be shared, while a workspace serves one pass at a time.
 */
#include "tools/tune/tune_pass.h"

#include "core/cycle.h"

#include <opencv2/imgproc.hpp>

bool SearchCache::find(const std::pair<std::uint64_t, std::uint64_t> &key, SearchResult &result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = results_.find(key);
    if (it == results_.end())
        return false;
    result = it->second;
    return true;
}

void SearchCache::store(const std::pair<std::uint64_t, std::uint64_t> &key, const SearchResult &result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // When two workers miss on the same key and both search, emplace keeps the first result, yet
    // the counter rises twice: it counts stored searches, not entries held.
    results_.emplace(key, result);
    ++searches_;
}

void SearchCache::trim(size_t most)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // All or nothing: with `most` 1000, 1000 entries stay and 1001 empty the map. Later lookups
    // then miss and search again.
    if (results_.size() > most)
        results_.clear();
}

namespace {

void smooth_one(const cv::Mat &bgr_wide, const cv::Rect &wide, const cv::Rect &read, const MaskLimits &limits,
                PassWorkspace &ws, cv::Mat &hsv)
{
    if (read.empty()) {
        hsv.release();
        return;
    }
    smooth_frame(bgr_wide, limits, ws.filtered);
    // `read` is in frame coordinates but the filtered picture starts at the corner of `wide`: a
    // read corner of (100, 50) in a wide one of (96, 46) becomes (4, 4). `read` must lie within
    // `wide`.
    cv::cvtColor(ws.filtered(read - wide.tl()), hsv, cv::COLOR_BGR2HSV);
}

void mask_into(const cv::Mat &mask, const cv::Rect &read, PassWorkspace &ws)
{
    if (read.empty())
        return;
    // A header onto the picture's own pixels. The mask must have the size of `read`, or cvtColor
    // would allocate a new buffer and leave the picture unchanged.
    cv::Mat to = ws.picture(read);
    cv::cvtColor(mask, to, cv::COLOR_GRAY2RGB);
}

} // namespace

void smooth_read_pixels(const TuneGeometry &g, const DistinctFrame &f, const MaskLimits &limits,
                        PassWorkspace &ws, cv::Mat &hsv_check, cv::Mat &hsv_start)
{
    smooth_one(f.bgr_check, g.check_wide, g.check_read, limits, ws, hsv_check);
    smooth_one(f.bgr_start, g.start_wide, g.start_read, limits, ws, hsv_start);
}

bool counts_see_match(const TuneGeometry &g)
{
    if (g.check_read.empty())
        return false;
    // The rectangle's corners lie within the searched picture moved to the check region's
    // corner. Wide arithmetic: regions may hold any int.
    const long long reach = overlay_reach() + 1;
    // With reach 3, left 100 and width 50, x spans 97 to 153, and a count that starts at 153 does
    // not overlap.
    const long long x0 = static_cast<long long>(g.check.left) - reach, y0 = static_cast<long long>(g.check.top) - reach;
    const long long x1 = static_cast<long long>(g.check.left) + g.check_read.width + reach;
    const long long y1 = static_cast<long long>(g.check.top) + g.check_read.height + reach;
    for (const Region &r : g.counts)
        if (r.left < x1 && x0 < r.right && r.top < y1 && y0 < r.bottom)
            return true;
    return false;
}

namespace {

// A pass whose search may wait leaves it, and the check region's picture that only the search
// reads, for later where the counts cannot see the search's result (they lie in the start
// region's picture, written after it).
bool search_waits(const TuneGeometry &g, bool search)
{
    return !search && !counts_see_match(g);
}

} // namespace

PassOutcome run_pass(const TuneGeometry &g, const cv::Mat &hsv_check, const cv::Mat &hsv_start,
                     const MaskLimits &limits, bool checked, PassWorkspace &ws, SearchCache &cache, bool search)
{
    cv::Mat mask_check, mask_start;
    // A waiting pass leaves this mask empty; pass_from_masks asks search_waits the same question
    // and so never reads it.
    if (!g.check_read.empty() && !search_waits(g, search))
        colour_threshold(hsv_check, limits, mask_check);
    if (!g.start_read.empty())
        colour_threshold(hsv_start, limits, mask_start);
    return pass_from_masks(g, mask_check, mask_start, checked, ws, cache, search);
}

PassOutcome pass_from_masks(const TuneGeometry &g, const cv::Mat &mask_check, const cv::Mat &mask_start,
                            bool checked, PassWorkspace &ws, SearchCache &cache, bool search)
{
    const bool waits = search_waits(g, search);
    ws.picture.create(g.rows, g.cols, CV_8UC3);
    if (!waits)
        mask_into(mask_check, g.check_read, ws);
    mask_into(mask_start, g.start_read, ws);
    draw_overlay(ws.picture, g.teaching);

    PassOutcome out;
    if (checked && waits) {
        out.match = unknown_match;
    } else if (checked) {
        SearchResult found{false, 0.0, cv::Point()};
        if (!g.check_read.empty()) {
            // Hashed after the teaching rectangle is drawn and before the match rectangle, so the
            // key describes the pixels the search reads.
            const auto key = pixels_hash(ws.picture(g.check_read), g.master_key);
            if (!cache.find(key, found)) {
                found = search_master(ws.picture, g.check, g.master, g.mode, ws.search, ws.result);
                cache.store(key, found);
            }
        }
        out.match = found.found == 1.0 ? 1 : 0;
        // Drawn before the counting because it can cover counted pixels; a cached result carries
        // its position, so a hit draws the same rectangle.
        if (out.match)
            draw_overlay(ws.picture, match_rectangle(found.best, g.check.left, g.check.top, g.master.size()));
    }
    // The view shares the picture's memory without a copy, hence the explicit row step.
    const QImage view(ws.picture.data, ws.picture.cols, ws.picture.rows, static_cast<int>(ws.picture.step),
                      QImage::Format_RGB888);
    for (size_t k = 0; k < g.counts.size(); ++k) {
        const Region &r = g.counts[k];
        out.black[k] = static_cast<int>(count_pixels(view, true, r.left, r.right, r.top, r.bottom).black);
    }
    return out;
}
