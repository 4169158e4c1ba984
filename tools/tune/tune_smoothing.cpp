#include "tools/tune/tune_smoothing.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The filter's neighbourhood, in the order it visits it: the offsets within 2 pixels.
struct Offset {
    int dy, dx;
};
constexpr Offset offsets[13] = {{-2, 0}, {-1, -1}, {-1, 0}, {-1, 1}, {0, -2}, {0, -1}, {0, 0},
                                {0, 1},  {0, 2},   {1, -1}, {1, 0},  {1, 1},  {2, 0}};

// A float mean of 13 terms lies within about 1e-3 of the same mean taken in double; a channel
// whose mean comes nearer than this to a rounding edge may round either way.
constexpr double rounding_doubt = 1.0 / 64;

constexpr std::size_t side = 257;  // the counts' side: one more than the values, for the empty prefix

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

} // namespace

ColourBitTable::ColourBitTable(const MaskLimits &limits)
    : counts_(side * side * side, 0)
{
    // One picture of every (G, R) for each B, through the station's own conversion and threshold.
    cv::Mat bgr(256, 256, CV_8UC3), hsv, mask;
    for (int g = 0; g < 256; ++g)
        for (int r = 0; r < 256; ++r)
            bgr.at<cv::Vec3b>(g, r) = cv::Vec3b(0, static_cast<uchar>(g), static_cast<uchar>(r));
    for (int b = 0; b < 256; ++b) {
        for (int g = 0; g < 256; ++g) {
            cv::Vec3b *p = bgr.ptr<cv::Vec3b>(g);
            for (int r = 0; r < 256; ++r)
                p[r][0] = static_cast<uchar>(b);
        }
        cv::cvtColor(bgr, hsv, cv::COLOR_BGR2HSV);
        colour_threshold(hsv, limits, mask);
        // Sums along R, then G within this B, then onto the sums of the B before: the counts of
        // every box from the origin. Unsigned arithmetic wraps, so the differences stay exact
        // modulo 2^16.
        std::uint16_t *slice = counts_.data() + (static_cast<size_t>(b) + 1) * side * side;
        const std::uint16_t *before = slice - side * side;
        for (int g = 0; g < 256; ++g) {
            const uchar *bits = mask.ptr<uchar>(g);
            std::uint16_t *row = slice + (static_cast<size_t>(g) + 1) * side;
            const std::uint16_t *above = row - side;
            std::uint16_t run = 0;
            for (int r = 0; r < 256; ++r) {
                run = static_cast<std::uint16_t>(run + (bits[r] ? 1 : 0));
                row[r + 1] = static_cast<std::uint16_t>(run + above[r + 1]);
            }
        }
        for (size_t i = side; i < side * side; ++i)
            slice[i] = static_cast<std::uint16_t>(slice[i] + before[i]);
    }
}

std::size_t ColourBitTable::bytes()
{
    return side * side * side * sizeof(std::uint16_t);
}

int ColourBitTable::bit_over(const int lo[3], const int hi[3]) const
{
    const long long volume = static_cast<long long>(hi[0] - lo[0] + 1) * (hi[1] - lo[1] + 1) * (hi[2] - lo[2] + 1);
    if (volume >= 65536)
        return -1;
    const auto at = [&](int b, int g, int r) {
        return static_cast<unsigned>(counts_[(static_cast<size_t>(b) * side + static_cast<size_t>(g)) * side
                                             + static_cast<size_t>(r)]);
    };
    const int b0 = lo[0], g0 = lo[1], r0 = lo[2], b1 = hi[0] + 1, g1 = hi[1] + 1, r1 = hi[2] + 1;
    const unsigned ones = (at(b1, g1, r1) - at(b0, g1, r1) - at(b1, g0, r1) - at(b1, g1, r0) + at(b0, g0, r1)
                           + at(b0, g1, r0) + at(b1, g0, r0) - at(b0, g0, r0))
                        & 0xFFFFu;
    return ones == 0 ? 0 : ones == static_cast<unsigned>(volume) ? 1 : -1;
}

// One pixel's neighbourhood: its values, colour distances, and per channel the neighbours from
// the lowest value to the highest.
struct SmoothingModel::Pixel {
    float p[13][3];
    int d[13];
    int order[3][13];
    int lowest[3], highest[3];
};

SmoothingModel::SmoothingModel(const MaskLimits &limits, bool colour_sigma, const ColourBitTable &table)
    : colour_(colour_sigma)
    , in_force_(std::clamp(colour_sigma ? limits.loc1 : limits.loc2, 0, smoothing_positions - 1))
    , table_(table)
{
    const double other = sigma_of(colour_sigma ? limits.loc2 : limits.loc1);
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
    for (int ch = 0; ch < 3; ++ch) {
        int *o = p.order[ch];
        for (int k = 0; k < 13; ++k)
            o[k] = k;
        std::sort(o, o + 13, [&](int a, int b) { return p.p[a][ch] < p.p[b][ch]; });
        p.lowest[ch] = int(p.p[o[0]][ch]);
        p.highest[ch] = int(p.p[o[12]][ch]);
    }
}

void SmoothingModel::weights(const Pixel &p, int position, Weights &w) const
{
    const std::array<float, 768> &cw = colour_weight_[colour_ ? static_cast<size_t>(position) : 0];
    const std::array<float, 13> &sw = space_weight_[colour_ ? 0 : static_cast<size_t>(position)];
    for (size_t k = 0; k < 13; ++k)
        w[k] = sw[k] * cw[static_cast<size_t>(p.d[k])];  // a float product, as the filter takes it
}

int SmoothingModel::classify(const Pixel &p, const Weights &w) const
{
    double sum_w = 0, sum[3] = {0, 0, 0};
    for (int k = 0; k < 13; ++k) {
        sum_w += w[static_cast<size_t>(k)];
        for (int ch = 0; ch < 3; ++ch)
            sum[ch] += double(w[static_cast<size_t>(k)]) * p.p[k][ch];
    }
    int lo[3], hi[3];
    for (int ch = 0; ch < 3; ++ch) {
        const double mean = sum[ch] / sum_w;
        lo[ch] = std::max(p.lowest[ch], int(std::ceil(mean - rounding_doubt - 0.5)));
        hi[ch] = std::min(p.highest[ch], int(std::floor(mean + rounding_doubt + 0.5)));
    }
    return table_.bit_over(lo, hi);
}

// The bit over the positions strictly between two whose weights are `wa` and `wb`, when it is
// the same for every mean those weights allow; -1 when that is not certain.
int SmoothingModel::certify(const Pixel &p, const Weights &wa, const Weights &wb) const
{
    double light[13], extra[13];
    double base_w = 0;
    for (int k = 0; k < 13; ++k) {
        const double a = wa[static_cast<size_t>(k)], b = wb[static_cast<size_t>(k)];
        light[k] = std::min(a, b);
        extra[k] = std::max(a, b) - light[k];
        base_w += light[k];
    }
    int lo[3], hi[3];
    for (int ch = 0; ch < 3; ++ch) {
        double base_s = 0;
        for (int k = 0; k < 13; ++k)
            base_s += light[k] * p.p[k][ch];
        // The greatest mean gives the heavy weights to the highest values, down to some value;
        // the least to the lowest: trying every such cut finds both.
        double most = base_s / base_w, least = most;
        double s = base_s, w = base_w;
        for (int i = 12; i >= 0; --i) {
            const int k = p.order[ch][i];
            s += extra[k] * p.p[k][ch];
            w += extra[k];
            most = std::max(most, s / w);
        }
        s = base_s;
        w = base_w;
        for (int i = 0; i < 13; ++i) {
            const int k = p.order[ch][i];
            s += extra[k] * p.p[k][ch];
            w += extra[k];
            least = std::min(least, s / w);
        }
        lo[ch] = std::max(p.lowest[ch], int(std::ceil(least - rounding_doubt - 0.5)));
        hi[ch] = std::min(p.highest[ch], int(std::floor(most + rounding_doubt + 0.5)));
    }
    return table_.bit_over(lo, hi);
}

namespace {

// Adds positions from..to at `bit` to `runs`, joined to the last run when that is the same
// pixel's (at `first` or after) and this continues it.
void add_run(std::vector<SmoothingRun> &runs, size_t first, int from, int to, int bit)
{
    if (runs.size() > first && runs.back().to + 1 == from && runs.back().bit == bit) {
        runs.back().to = static_cast<std::int16_t>(to);
        return;
    }
    runs.push_back({static_cast<std::int16_t>(from), static_cast<std::int16_t>(to), static_cast<std::int8_t>(bit)});
}

} // namespace

void SmoothingModel::resolve(const Pixel &p, bool base, int a, int b, const Weights &wa, const Weights &wb,
                             std::vector<SmoothingRun> &runs, size_t mine) const
{
    if (b - a <= 1)
        return;
    const int bit = certify(p, wa, wb);
    if (bit >= 0) {
        if (bit != int(base))
            add_run(runs, mine, a + 1, b - 1, bit);
        return;
    }
    const int m = a + (b - a) / 2;
    Weights wm;
    weights(p, m, wm);
    resolve(p, base, a, m, wa, wm, runs, mine);
    const int bm = classify(p, wm);
    if (bm != int(base))
        add_run(runs, mine, m, m, bm);
    resolve(p, base, m, b, wm, wb, runs, mine);
}

int SmoothingModel::bit_at(const cv::Mat &bgr, cv::Point at, int position) const
{
    Pixel p;
    load(bgr, at, p);
    Weights w;
    weights(p, std::clamp(position, 0, smoothing_positions - 1), w);
    return classify(p, w);
}

bool SmoothingModel::mark_pixel(const cv::Mat &bgr, cv::Point at, bool base, std::vector<SmoothingRun> &runs) const
{
    Pixel p;
    load(bgr, at, p);
    const int last = smoothing_positions - 1;
    Weights now, first, end;
    weights(p, in_force_, now);
    const int bit = classify(p, now);
    if (bit >= 0 && bit != int(base))
        return false;
    weights(p, 0, first);
    weights(p, last, end);
    const size_t mine = runs.size();
    // The position in force has the bit in force: the station computed it.
    if (in_force_ != 0) {
        const int b0 = classify(p, first);
        if (b0 != int(base))
            add_run(runs, mine, 0, 0, b0);
        resolve(p, base, 0, in_force_, first, now, runs, mine);
    }
    if (in_force_ != last) {
        resolve(p, base, in_force_, last, now, end, runs, mine);
        const int bl = classify(p, end);
        if (bl != int(base))
            add_run(runs, mine, last, last, bl);
    }
    return true;
}
