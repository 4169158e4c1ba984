// Which positions of a smoothing slider can change a pixel's mask bit, found without running
// the filter at every position, under any hue, saturation and value limits.
//
// The mask bit is a function of the filter's 8-bit B, G, R output alone; `ColourBitTable` holds
// that function for one set of limits, made with the station's own conversion and threshold on
// every triple, as counts over boxes of triples. The station's filter gives each neighbour the
// weight space(r) * colour(d) and takes the weighted mean; sweeping one sigma changes every
// weight by exp(-lambda * u), u = 1 / (2 sigma^2), which is monotone in the position. So over a
// run of positions every weight lies between its weights at the run's two ends, and each
// channel's mean lies in an interval that the neighbours' values, sorted, give exactly (the
// greatest mean puts the heavy weights on the highest values). Where the bit is the same over
// the box of those intervals, the run is settled; else it is split, down to single positions,
// each of which the model evaluates directly. A position whose mean comes too near a rounding
// edge for float arithmetic to tell is reported as doubtful and filtered for real by the caller.
#pragma once

#include "core/threshold.h"

#include <opencv2/core.hpp>

#include <array>
#include <cstdint>
#include <vector>

// A smoothing slider's positions, 0 to 500.
constexpr int smoothing_positions = 501;

// The mask bit of every filtered B, G, R triple under one set of limits.
class ColourBitTable
{
public:
    explicit ColourBitTable(const MaskLimits &limits);

    // 1 or 0 when every triple of the box lo..hi (B, G, R, bounds included) has that bit; -1
    // when they differ, or when the box is too large for the counts to tell.
    int bit_over(const int lo[3], const int hi[3]) const;
    int bit_of(int b, int g, int r) const
    {
        const int at[3] = {b, g, r};
        return bit_over(at, at);
    }
    // What the table holds.
    static std::size_t bytes();

private:
    // Counts of 1 bits over [0, b) x [0, g) x [0, r), modulo 2^16 (exact for boxes of fewer
    // triples than that), indexed ((b * 257) + g) * 257 + r.
    std::vector<std::uint16_t> counts_;
};

// Slider positions from..to (both included) at which a pixel's mask bit is `bit` rather than
// its bit in force; -1 where the model cannot tell, and the filter must.
struct SmoothingRun {
    std::int16_t from, to;
    std::int8_t bit;
};

class SmoothingModel
{
public:
    // Sweeps filter_loc1 (`colour_sigma`) or filter_loc2 over 0..500, the other slider where
    // `limits` has it. `table` is the bit table of `limits` and must outlive the model.
    SmoothingModel(const MaskLimits &limits, bool colour_sigma, const ColourBitTable &table);

    // The mask bit of the pixel at `at` of `bgr` (B, G, R, with the frame's border reflected
    // beyond its edges) at slider position `position`: 0, 1, or -1 when the filter's float
    // rounding could give either.
    int bit_at(const cv::Mat &bgr, cv::Point at, int position) const;

    // Appends to `runs`, ascending and apart, the positions at which that pixel's bit may differ
    // from `base`, its bit at the position in force. False when the model is certain of
    // another bit than `base` at the position in force: it does not describe this filter.
    bool mark_pixel(const cv::Mat &bgr, cv::Point at, bool base, std::vector<SmoothingRun> &runs) const;

    int position_in_force() const { return in_force_; }
    // What a model holds: its weights at every position.
    static std::size_t bytes()
    {
        return smoothing_positions * (sizeof(std::array<float, 768>) + sizeof(std::array<float, 13>));
    }

private:
    struct Pixel;
    using Weights = std::array<float, 13>;
    void load(const cv::Mat &bgr, cv::Point at, Pixel &p) const;
    void weights(const Pixel &p, int position, Weights &w) const;
    int classify(const Pixel &p, const Weights &w) const;
    int certify(const Pixel &p, const Weights &wa, const Weights &wb) const;
    void resolve(const Pixel &p, bool base, int a, int b, const Weights &wa, const Weights &wb,
                 std::vector<SmoothingRun> &runs, std::size_t mine) const;

    bool colour_;
    int in_force_;
    const ColourBitTable &table_;
    std::vector<std::array<float, 768>> colour_weight_;  // per position (colour sweep) or one
    std::vector<std::array<float, 13>> space_weight_;    // per position (space sweep) or one
};
