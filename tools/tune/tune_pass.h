// One filtered pass of the capture loop re-run on the read pixels of a recorded frame, with
// other slider values: the station's own threshold, rectangles, search and count.
#pragma once

#include "tools/tune/tune_trace.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <unordered_map>

// A match flag whose search has not run yet.
constexpr std::uint8_t unknown_match = 2;

struct PassOutcome {
    std::uint8_t match = 0;  // the check step's match flag, or unknown_match
    // Black pixels of each of the geometry's counted rectangles after the pass.
    std::array<int, max_counts> black{};
    bool operator==(const PassOutcome &o) const { return match == o.match && black == o.black; }
};

// Search results by the content of the searched pixels, shared by all sweeps: most pictures
// recur across frames and settings.
class SearchCache
{
public:
    bool find(const std::pair<std::uint64_t, std::uint64_t> &key, SearchResult &result);
    void store(const std::pair<std::uint64_t, std::uint64_t> &key, const SearchResult &result);
    long long searches() const { return searches_; }
    // Forgets every result once more than `most` are held.
    void trim(size_t most);

private:
    struct KeyHash {
        size_t operator()(const std::pair<std::uint64_t, std::uint64_t> &k) const { return k.first ^ (k.second * 31); }
    };
    std::mutex mutex_;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, SearchResult, KeyHash> results_;
    long long searches_ = 0;
};

// A worker's buffers: the whole-frame picture of which only the read pixels are written.
struct PassWorkspace {
    cv::Mat picture, mask, search, result, filtered;
};

// The HSV of the read rectangles after smoothing the recorded frame with `limits`' sigmas.
void smooth_read_pixels(const TuneGeometry &g, const DistinctFrame &f, const MaskLimits &limits,
                        PassWorkspace &ws, cv::Mat &hsv_check, cv::Mat &hsv_start);

// Whether a match rectangle, wherever the search may put it, can reach a counted rectangle: the
// black counts then depend on the search.
bool counts_see_match(const TuneGeometry &g);

// The pass on the given masks of the read rectangles (255 inside the colour box, else 0):
// picture, teaching rectangle, search (when `checked`), match rectangle, black counts. With
// `search` false the search waits (match unknown_match) where the counts cannot see its result.
PassOutcome pass_from_masks(const TuneGeometry &g, const cv::Mat &mask_check, const cv::Mat &mask_start,
                            bool checked, PassWorkspace &ws, SearchCache &cache, bool search = true);

// The pass on the given HSV of the read rectangles: threshold, teaching rectangle, search
// (when `checked`; `search` as above), match rectangle, black counts. The picture stays in
// `ws.picture` (valid on the read rectangles, the check region's where the search ran).
PassOutcome run_pass(const TuneGeometry &g, const cv::Mat &hsv_check, const cv::Mat &hsv_start,
                     const MaskLimits &limits, bool checked, PassWorkspace &ws, SearchCache &cache,
                     bool search = true);
