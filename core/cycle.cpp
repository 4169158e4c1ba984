// The inspection cycle's pure steps: the debounce channels and the presence count.
#include "core/cycle.h"

#include "core/station_state.h"

#include <algorithm>

int check_on;
unsigned int black_pixels, white_pixels;
int black_count;
int part_in_raw;
int verdict_armed;
int drag_x_min, drag_x_max, drag_y_min, drag_y_max;
int debounce_state[3];
DebounceRuns debounce_counts[3];

void debounce_advance(DebounceRuns &runs, int &state, int input, int on_hold, int off_hold)
{
    if (input == 1) {
        runs.off_run = 0;
        ++runs.on_run;
        if (runs.on_run >= (on_hold > 0 ? on_hold : 1)) {
            runs.on_run = 0;
            state = 1;
        }
    } else {
        runs.on_run = 0;
        ++runs.off_run;
        if (runs.off_run >= (off_hold > 0 ? off_hold : 1)) {
            runs.off_run = 0;
            state = 0;
        }
    }
}

void debounce_step(int input, int on_hold, int off_hold, int channel)
{
    if (channel < 0 || channel > 2)
        return;
    debounce_advance(debounce_counts[channel], debounce_state[channel], input, on_hold, off_hold);
}

PixelCounts count_pixels(const QImage &picture, bool camera_is_open, int x0, int x1, int y0, int y1)
{
    PixelCounts counts{0, 0};
    if (x0 >= x1 || y0 >= y1)
        return counts;
    if (!camera_is_open) {
        // Every coordinate counts as black; the totals wrap like the unsigned accumulators.
        const unsigned long long area = (static_cast<unsigned long long>(static_cast<long long>(x1) - x0))
                                      * (static_cast<unsigned long long>(static_cast<long long>(y1) - y0));
        counts.black = static_cast<unsigned int>(area);
        return counts;
    }
    if (picture.isNull())
        return counts;

    // Only the part of the range inside the picture can hold black or white pixels. Rows are
    // walked in memory order: the totals do not depend on the order of the visits.
    const int left = std::max(x0, 0), right = std::min(x1, picture.width());
    const int top = std::max(y0, 0), bottom = std::min(y1, picture.height());
    if (left >= right || top >= bottom)
        return counts;

    if (picture.format() == QImage::Format_RGB888) {
        for (int y = top; y < bottom; ++y) {
            const uchar *p = picture.constScanLine(y) + 3 * left;
            const uchar *const end = picture.constScanLine(y) + 3 * right;
            unsigned int black = 0, white = 0;
            for (; p != end; p += 3) {
                const unsigned int all_bits = p[0] & p[1] & p[2];
                const unsigned int any_bit = p[0] | p[1] | p[2];
                black += any_bit == 0;
                white += all_bits == 255;
            }
            counts.black += black;
            counts.white += white;
        }
        return counts;
    }
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const QRgb rgb = picture.pixel(x, y) & 0xFFFFFFu;
            counts.black += rgb == 0;
            counts.white += rgb == 0xFFFFFFu;
        }
    return counts;
}
