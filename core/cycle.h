#pragma once

#include <QImage>

#include "core/station_state.h"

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

// The presence rule: more than 3000 black pixels beyond the taught reference. Signed and
// widened: a negative reference lowers the bar, one near INT_MAX never wraps into "present".
inline int part_present(int threshold, int black)
{
    return static_cast<long long>(threshold) + 3000 < black ? 1 : 0;
}
