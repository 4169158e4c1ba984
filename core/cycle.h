#pragma once

#include <QImage>

#include "core/config_table.h"
#include "core/debounce_runs.h"

// One frame of a debounce channel held in `runs` and `state`: a state changes after
// max(1, hold) consecutive frames that agree; an input other than 1 is a frame without the
// condition. debounce_step applies it to the station's channel tables.
void debounce_advance(DebounceRuns &runs, int &state, int input, int on_hold, int off_hold);

// Advances debounce channel `channel` (1 presence, 2 verdict) by one frame. A state changes
// after max(1, hold) consecutive frames that agree; an input other than 1 is a frame without
// the condition.
void debounce_step(int input, int on_hold, int off_hold, int channel);

struct PixelCounts {
    unsigned int black;
    unsigned int white;
};

// Counts the black (0,0,0) and white (255,255,255) pixels of columns x0..x1-1, rows y0..y1-1
// of `picture`. Coordinates outside the picture and pixels of any other colour count in
// neither total. With the camera closed every coordinate of the range counts as black.
PixelCounts count_pixels(const QImage &picture, bool camera_is_open, int x0, int x1, int y0, int y1);

// The presence rule: a part is present when the start region holds more black pixels than
// the taught reference plus presence_margin. Signed and widened: a negative reference lowers
// the bar, one near INT_MAX never wraps into "present".
inline constexpr int presence_margin = 3000;
// The black count that a part must exceed.
inline long long presence_limit(int threshold)
{
    return static_cast<long long>(threshold) + presence_margin;
}
inline int part_present(int threshold, int black)
{
    return presence_limit(threshold) < black ? 1 : 0;
}
// The lowest reference under which `black` no longer counts as present: the rule turned
// round, for whoever sweeps the reference over recorded counts.
inline long long lowest_threshold_absent(int black)
{
    return static_cast<long long>(black) - presence_margin;
}

// The holds in frames: the wait values are divided (int division, truncating toward zero) by
// these on every frame that feeds the channels; debounce_advance takes a hold below 1 as 1.
inline constexpr int hold_divisor(int index)
{
    return index == InputWait ? 30 : index == OkHold || index == NgHold ? 10 : 0;
}
struct FrameHolds {
    int presence, ok, ng;
};
inline FrameHolds frame_holds(int input_wait, int ok_hold, int ng_hold)
{
    return {input_wait / hold_divisor(InputWait), ok_hold / hold_divisor(OkHold), ng_hold / hold_divisor(NgHold)};
}
