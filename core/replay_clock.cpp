#include "core/replay_clock.h"

#include <algorithm>
#include <cmath>

bool tick_due(long long m, long long k, const FrameRate &rate)
{
    // m / 10 <= k * den / num, in integers; 128 bits since both sides grow with the footage.
    return static_cast<__int128>(m) * rate.num <= static_cast<__int128>(k) * 10 * rate.den;
}

long long first_frame_at(long long ms, const FrameRate &rate)
{
    if (ms <= 0)
        return 0;
    // The least k with k * 1000 * den >= ms * num.
    const __int128 need = static_cast<__int128>(ms) * rate.num, per_frame = static_cast<__int128>(1000) * rate.den;
    return static_cast<long long>((need + per_frame - 1) / per_frame);
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const double rank = std::ceil(p / 100.0 * double(values.size()));
    const size_t at = rank < 1.0 ? 0 : std::min(values.size() - 1, static_cast<size_t>(rank) - 1);
    return values[at];
}
