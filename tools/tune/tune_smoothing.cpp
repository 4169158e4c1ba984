#include "tools/tune/tune_smoothing.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The filter's neighbourhood, in the order it visits it: the offsets within 2 pixels.
struct Offset {
    int dy, dx, r2;
};
constexpr Offset offsets[13] = {{-2, 0, 4}, {-1, -1, 2}, {-1, 0, 1}, {-1, 1, 2}, {0, -2, 4}, {0, -1, 1}, {0, 0, 0},
                                {0, 1, 1},  {0, 2, 4},   {1, -1, 2}, {1, 0, 1},  {1, 1, 2},  {2, 0, 4}};

// A float mean of 13 terms lies within about 1e-3 of the same mean taken in double; a channel
// whose mean comes nearer than this to a rounding edge may round either way.
constexpr double rounding_doubt = 1.0 / 64;

double sigma_of(int position)
{
    return position <= 0 ? 1.0 : double(position);
}

std::array<float, 768> colour_table(double sigma)
{
    const double coeff = -0.5 / (sigma * sigma);
    std::array<float, 768> t{};
    for (int i = 0; i < 768; ++i)
        t[static_cast<size_t>(i)] = static_cast<float>(std::exp(i * i * coeff));
    return t;
}

std::array<float, 13> space_table(double sigma)
{
    const double coeff = -0.5 / (sigma * sigma);
    std::array<float, 13> t{};
    for (int k = 0; k < 13; ++k) {
        const double r = std::sqrt(double(offsets[k].dy) * offsets[k].dy + double(offsets[k].dx) * offsets[k].dx);
        t[static_cast<size_t>(k)] = static_cast<float>(std::exp(r * r * coeff));
    }
    return t;
}

// Three-valued logic: 1, 0, -1 unknown.
int any_of3(const int v[3])
{
    if (v[0] == 1 || v[1] == 1 || v[2] == 1)
        return 1;
    return v[0] == 0 && v[1] == 0 && v[2] == 0 ? 0 : -1;
}

int all_of3(const int v[3])
{
    if (v[0] == 0 || v[1] == 0 || v[2] == 0)
        return 0;
    return v[0] == 1 && v[1] == 1 && v[2] == 1 ? 1 : -1;
}

int and3(int a, int b)
{
    if (a == 0 || b == 0)
        return 0;
    return a == 1 && b == 1 ? 1 : -1;
}

} // namespace

// One pixel's neighbourhood and, per channel and bound, how the sign of its sum can change.
struct SmoothingModel::Pixel {
    float p[13][3];
    int d[13];
    // [bound][channel]: bound 0 is "mean >= t_low", 1 is "mean <= t_high".
    int fixed[2][3];        // the bound's truth whatever the sigma (all terms one side), or -1
    bool monotone[2][3];    // the grouped coefficients change sign at most once
    double lambda_m[2][3];  // the exponent that makes the sum monotone once scaled by exp(lambda_m u)
};

SmoothingModel::SmoothingModel(const MaskLimits &limits, bool colour_sigma, int v_low, int v_high)
    : colour_(colour_sigma)
    , in_force_(std::clamp(colour_sigma ? limits.loc1 : limits.loc2, 0, smoothing_positions - 1))
    , t_low_(v_low - 0.5)
    , t_high_(v_high + 0.5)
    , need_low_(v_low > 0)
    , need_high_(v_high < 255)
{
    const double other = sigma_of(colour_sigma ? limits.loc2 : limits.loc1);
    u_.resize(smoothing_positions);
    for (int v = 0; v < smoothing_positions; ++v) {
        const double s = sigma_of(v);
        u_[static_cast<size_t>(v)] = 0.5 / (s * s);
    }
    if (colour_) {
        for (int v = 0; v < smoothing_positions; ++v)
            colour_weight_.push_back(colour_table(sigma_of(v)));
        space_weight_.push_back(space_table(other));
    } else {
        colour_weight_.push_back(colour_table(other));
        for (int v = 0; v < smoothing_positions; ++v)
            space_weight_.push_back(space_table(sigma_of(v)));
    }
}

void SmoothingModel::load(const cv::Mat &bgr, cv::Point at, Pixel &p) const
{
    for (int k = 0; k < 13; ++k) {
        const int y = cv::borderInterpolate(at.y + offsets[k].dy, bgr.rows, cv::BORDER_REFLECT_101);
        const int x = cv::borderInterpolate(at.x + offsets[k].dx, bgr.cols, cv::BORDER_REFLECT_101);
        const cv::Vec3b &c = bgr.at<cv::Vec3b>(y, x);
        for (int ch = 0; ch < 3; ++ch)
            p.p[k][ch] = c[ch];
    }
    for (int k = 0; k < 13; ++k)
        p.d[k] = int(std::abs(p.p[k][0] - p.p[6][0]) + std::abs(p.p[k][1] - p.p[6][1]) + std::abs(p.p[k][2] - p.p[6][2]));

    // The swept exponent and the fixed factor of each term.
    double lambda[13], factor[13];
    int order[13];
    for (int k = 0; k < 13; ++k) {
        order[k] = k;
        if (colour_) {
            lambda[k] = double(p.d[k]) * p.d[k];
            factor[k] = space_weight_[0][static_cast<size_t>(k)];
        } else {
            lambda[k] = offsets[k].r2;
            factor[k] = colour_weight_[0][static_cast<size_t>(p.d[k])];
        }
    }
    std::sort(order, order + 13, [&](int a, int b) { return lambda[a] < lambda[b]; });
    for (int bound = 0; bound < 2; ++bound)
        for (int ch = 0; ch < 3; ++ch) {
            const double t = bound == 0 ? t_low_ : t_high_;
            // Every term on one side: the mean is at least half a step from the edge.
            bool above = true, below = true;
            for (int k = 0; k < 13; ++k) {
                above = above && p.p[k][ch] > t;
                below = below && p.p[k][ch] < t;
            }
            p.fixed[bound][ch] = above ? (bound == 0 ? 1 : 0) : below ? (bound == 0 ? 0 : 1) : -1;
            // Grouped by exponent, the sign changes of the coefficients in exponent order.
            int changes = 0, last_sign = 0;
            double lambda_m = 0, group_lambda = -1, group_sum = 0, run_lambda = 0;
            const auto close_group = [&] {
                const int s = group_sum > 0 ? 1 : group_sum < 0 ? -1 : 0;
                if (s != 0) {
                    if (last_sign != 0 && s != last_sign) {
                        if (++changes == 1)
                            lambda_m = run_lambda;
                    }
                    last_sign = s;
                    run_lambda = group_lambda;
                }
            };
            for (int i = 0; i < 13; ++i) {
                const int k = order[i];
                if (lambda[k] != group_lambda) {
                    if (group_lambda >= 0)
                        close_group();
                    group_lambda = lambda[k];
                    group_sum = 0;
                }
                group_sum += factor[k] * (p.p[k][ch] - t);
            }
            close_group();
            p.monotone[bound][ch] = changes <= 1;
            p.lambda_m[bound][ch] = lambda_m;
        }
}

SmoothingModel::Sums SmoothingModel::sums(const Pixel &p, int position) const
{
    const std::array<float, 768> &cw = colour_weight_[colour_ ? static_cast<size_t>(position) : 0];
    const std::array<float, 13> &sw = space_weight_[colour_ ? 0 : static_cast<size_t>(position)];
    Sums e{0, {0, 0, 0}};
    for (int k = 0; k < 13; ++k) {
        const double w = sw[static_cast<size_t>(k)] * cw[static_cast<size_t>(p.d[k])];
        e.w += w;
        e.s[0] += w * p.p[k][0];
        e.s[1] += w * p.p[k][1];
        e.s[2] += w * p.p[k][2];
    }
    return e;
}

int SmoothingModel::classify(const Sums &e) const
{
    int low[3] = {1, 1, 1}, high[3] = {1, 1, 1};
    for (int ch = 0; ch < 3; ++ch) {
        const double mean = e.s[ch] / e.w;
        if (need_low_)
            low[ch] = mean - t_low_ > rounding_doubt ? 1 : mean - t_low_ < -rounding_doubt ? 0 : -1;
        if (need_high_)
            high[ch] = t_high_ - mean > rounding_doubt ? 1 : t_high_ - mean < -rounding_doubt ? 0 : -1;
    }
    return and3(need_low_ ? any_of3(low) : 1, need_high_ ? all_of3(high) : 1);
}

// The bit over the positions strictly between `a` and `b`, when every bound it depends on keeps
// its truth there; -1 when that is not certain.
int SmoothingModel::certify(const Pixel &p, int a, int b, const Sums &ea, const Sums &eb) const
{
    int truth[2][3] = {{1, 1, 1}, {1, 1, 1}};
    for (int bound = 0; bound < 2; ++bound) {
        if (!(bound == 0 ? need_low_ : need_high_))
            continue;
        const double t = bound == 0 ? t_low_ : t_high_;
        for (int ch = 0; ch < 3; ++ch) {
            int &out = truth[bound][ch];
            if (p.fixed[bound][ch] >= 0) {
                out = p.fixed[bound][ch];
                continue;
            }
            out = -1;
            if (!p.monotone[bound][ch])
                continue;
            const double fa = ea.s[ch] - t * ea.w, fb = eb.s[ch] - t * eb.w;
            if (fa == 0 || (fa > 0) != (fb > 0))
                continue;
            // exp(lambda_m u) * sum is monotone in u and the weights' sum so scaled is convex, so
            // over the run the margin is at least the ends' smaller sum over their larger weight.
            const double shrink = std::exp(-p.lambda_m[bound][ch] * (u_[static_cast<size_t>(a)] - u_[static_cast<size_t>(b)]));
            const double margin = std::min(std::abs(fa), std::abs(fb) * shrink) / std::max(ea.w, eb.w * shrink);
            if (margin > rounding_doubt)
                out = (fa > 0) == (bound == 0) ? 1 : 0;
        }
    }
    return and3(need_low_ ? any_of3(truth[0]) : 1, need_high_ ? all_of3(truth[1]) : 1);
}

void SmoothingModel::resolve(const Pixel &p, bool base, int a, int b, const Sums &ea, const Sums &eb,
                             SmoothingPositions &differs) const
{
    if (b - a <= 1)
        return;
    const int bit = certify(p, a, b, ea, eb);
    if (bit >= 0) {
        if (bit != int(base))
            for (int v = a + 1; v < b; ++v)
                differs.set(static_cast<size_t>(v));
        return;
    }
    const int m = a + (b - a) / 2;
    const Sums em = sums(p, m);
    if (classify(em) != int(base))
        differs.set(static_cast<size_t>(m));
    resolve(p, base, a, m, ea, em, differs);
    resolve(p, base, m, b, em, eb, differs);
}

int SmoothingModel::bit_at(const cv::Mat &bgr, cv::Point at, int position) const
{
    Pixel p;
    load(bgr, at, p);
    return classify(sums(p, std::clamp(position, 0, smoothing_positions - 1)));
}

bool SmoothingModel::mark_pixel(const cv::Mat &bgr, cv::Point at, bool base, SmoothingPositions &differs) const
{
    Pixel p;
    load(bgr, at, p);
    const int last = smoothing_positions - 1;
    const Sums now = sums(p, in_force_);
    const int bit = classify(now);
    if (bit >= 0 && bit != int(base))
        return false;
    if (bit < 0)
        differs.set(static_cast<size_t>(in_force_));
    const Sums first = in_force_ == 0 ? now : sums(p, 0);
    const Sums end = in_force_ == last ? now : sums(p, last);
    if (in_force_ != 0 && classify(first) != int(base))
        differs.set(0);
    if (in_force_ != last && classify(end) != int(base))
        differs.set(static_cast<size_t>(last));
    resolve(p, base, 0, in_force_, first, now, differs);
    resolve(p, base, in_force_, last, now, end, differs);
    return true;
}
