// Which positions of a smoothing slider can change a pixel's mask bit, found without running
// the filter at every position.
//
// The station's filter gives each neighbour the weight space(r) * colour(d) and takes the
// weighted mean; sweeping one sigma changes every weight by exp(-lambda * u), u = 1 / (2 sigma^2),
// lambda the neighbour's squared colour distance (sigma colour) or squared offset (sigma space).
// Whether a channel's mean rounds above a bound is the sign of a sum of such exponentials; when
// its coefficients, ordered by lambda, change sign at most once, that sign changes at most once
// in u, and its margin over a run of positions is bounded from the run's two ends. Positions
// that neither bound nor a direct evaluation settles are reported as possibly different, and
// are filtered for real by the caller.
#pragma once

#include "core/threshold.h"

#include <opencv2/core.hpp>

#include <array>
#include <bitset>
#include <vector>

// A smoothing slider's positions, 0 to 500.
constexpr int smoothing_positions = 501;
using SmoothingPositions = std::bitset<smoothing_positions>;

class SmoothingModel
{
public:
    // Sweeps filter_loc1 (`colour_sigma`) or filter_loc2 over 0..500, the other slider where
    // `limits` has it. The mask admits V in [`v_low`, `v_high`]: only for limits whose hue and
    // saturation bounds admit every value.
    SmoothingModel(const MaskLimits &limits, bool colour_sigma, int v_low, int v_high);

    // The mask bit of the pixel at `at` of `bgr` (B, G, R, with the frame's border reflected
    // beyond its edges) at slider position `position`: 0, 1, or -1 when the filter's float
    // rounding could give either.
    int bit_at(const cv::Mat &bgr, cv::Point at, int position) const;

    // Sets in `differs` the positions at which that pixel's bit may differ from `base`, its bit
    // at the position in force. False when a position is certain to give another bit than
    // `base` at the position in force: the model does not describe this filter.
    bool mark_pixel(const cv::Mat &bgr, cv::Point at, bool base, SmoothingPositions &differs) const;

    int position_in_force() const { return in_force_; }

private:
    struct Pixel;
    struct Sums {
        double w, s[3];
    };
    void load(const cv::Mat &bgr, cv::Point at, Pixel &p) const;
    Sums sums(const Pixel &p, int position) const;
    int classify(const Sums &e) const;
    int certify(const Pixel &p, int a, int b, const Sums &ea, const Sums &eb) const;
    void resolve(const Pixel &p, bool base, int a, int b, const Sums &ea, const Sums &eb,
                 SmoothingPositions &differs) const;

    bool colour_;
    int in_force_;
    double t_low_, t_high_;   // a channel's mean must reach t_low_ for V >= v_low, stay under t_high_
    bool need_low_, need_high_;
    std::vector<std::array<float, 768>> colour_weight_;  // per position (colour sweep) or one
    std::vector<std::array<float, 13>> space_weight_;    // per position (space sweep) or one
    std::vector<double> u_;                              // per position
};
