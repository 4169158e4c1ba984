// The replay's footage clock: frame k of the footage is at k / fps seconds, the station's two
// 100 ms timers tick at m / 10 seconds (m from 1), and every tick due at or before a frame's
// time runs before that frame. Exact integers throughout, so the schedule never depends on
// rounding or on how fast the machine is.
#pragma once

#include <vector>

// A frame rate as an exact fraction, frames per second = num / den, so that frame and tick
// times compare without rounding (29.97 is 2997/100, NTSC 30000/1001).
struct FrameRate {
    long long num = 0;
    long long den = 1;

    bool valid() const { return num > 0 && den > 0; }
};

// True when tick m is due at or before the time of frame k.
bool tick_due(long long m, long long k, const FrameRate &rate);

// The first frame at or after `ms` milliseconds of footage time (0 for ms <= 0).
long long first_frame_at(long long ms, const FrameRate &rate);

// Runs `run(m)` for every tick from `next_tick` on that is due at or before the time of frame
// k, and leaves `next_tick` at the first tick not yet due. The one schedule of the replay tool
// and of everything that replays footage the way it does.
template <typename Run>
void run_ticks_due(long long &next_tick, long long k, const FrameRate &rate, Run &&run)
{
    while (tick_due(next_tick, k, rate))
        run(next_tick++);
}

// The nearest-rank percentile (0 < p <= 100) of `values`; 0 for none.
double percentile(std::vector<double> values, double p);
