/*
 * Limits the colour filtering and thresholding to the parts of the frame that are wanted.
 * read_rectangles collects the wanted areas, analysis_pieces widens, aligns and merges them, and
 * make_mask_in computes the mask and its picture inside the resulting pieces, or hands over to
 * make_mask when one piece is the whole frame. Pixels outside the pieces are not recomputed. The
 * two switches and the list of pieces are file-level state that outlasts a frame.
 */
#include "core/region_mask.h"

#include "core/search.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>

namespace {

// Both switches are only stored and returned here; no function in this file changes its result
// because of them.
bool shown_area_analysed = true;
bool whole_frame_analysed = false;
std::vector<cv::Rect> last_pieces;

long long area(const cv::Rect &r)
{
    return static_cast<long long>(r.width) * r.height;
}

// Makes `m` a frame-sized buffer of `type`, black when made anew.
void frame_buffer(cv::Mat &m, cv::Size size, int type)
{
    // A buffer that already fits keeps its contents, so outside the current pieces it still shows
    // what earlier frames left there.
    if (m.size() == size && m.type() == type && !m.isSubmatrix())
        return;
    m.create(size, type);
    m.setTo(cv::Scalar::all(0));
}

} // namespace

cv::Rect analysis_piece(const cv::Rect &wanted, cv::Size frame)
{
    // Wide arithmetic: the regions come from a file and may hold any int.
    const long long x0 = std::max(0LL, static_cast<long long>(wanted.x) - mask_filter_radius);
    const long long y0 = std::max(0LL, static_cast<long long>(wanted.y) - mask_filter_radius);
    const long long x1 = std::min<long long>(frame.width, static_cast<long long>(wanted.x) + wanted.width
                                                              + mask_filter_radius);
    const long long y1 = std::min<long long>(frame.height, static_cast<long long>(wanted.y) + wanted.height
                                                               + mask_filter_radius);
    // Tested on the rectangle before widening: one with x -10 and width 10 ends at 0 and has no
    // pixel in the frame, though its widened edge could reach into it.
    const long long right_end = static_cast<long long>(wanted.x) + wanted.width;
    const long long bottom_end = static_cast<long long>(wanted.y) + wanted.height;
    if (wanted.width <= 0 || wanted.height <= 0 || right_end <= 0 || bottom_end <= 0 || wanted.x >= frame.width
        || wanted.y >= frame.height)
        return cv::Rect();
    const long long a = mask_column_alignment;
    const long long left = x0 / a * a;
    // Columns are rounded outwards: with an alignment of 16, say, 37 to 90 becomes 32 to 96. The
    // frame's width caps the right edge, which then need not be a multiple.
    const long long right = std::min<long long>(frame.width, (x1 + a - 1) / a * a);
    return cv::Rect(int(left), int(y0), int(right - left), int(y1 - y0));
}

void analysis_pieces(const std::vector<cv::Rect> &wanted, cv::Size frame, std::vector<cv::Rect> &pieces)
{
    pieces.clear();
    for (const cv::Rect &w : wanted) {
        const cv::Rect piece = analysis_piece(w, frame);
        if (!piece.empty())
            pieces.push_back(piece);
    }
    // Merging two aligned pieces gives an aligned piece: its edges are theirs.
    for (bool merged = true; merged;) {
        merged = false;
        for (size_t i = 0; i < pieces.size() && !merged; ++i)
            for (size_t j = i + 1; j < pieces.size() && !merged; ++j) {
                const cv::Rect box = pieces[i] | pieces[j];
                // Merges only when the bounding box holds no pixel outside the two pieces. Two
                // 64x10 pieces offset by 32 columns give 960 against 640 + 640 - 320 = 960 and
                // merge; two 10x10 pieces touching at a corner give 400 against 200 and stay
                // apart.
                if (area(box) > area(pieces[i]) + area(pieces[j]) - area(pieces[i] & pieces[j]))
                    continue;
                pieces[i] = box;
                pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(j));
                merged = true;
            }
    }
}

void make_mask_in(const cv::Mat &frame_bgr, const MaskLimits &limits, const std::vector<cv::Rect> &pieces,
                  cv::Mat &filtered, cv::Mat &hsv, cv::Mat &mask, QImage &picture)
{
    const cv::Rect whole(0, 0, frame_bgr.cols, frame_bgr.rows);
    const bool covered = std::any_of(pieces.begin(), pieces.end(), [&](const cv::Rect &p) { return p == whole; });
    if (covered) {
        make_mask(frame_bgr, limits, filtered, hsv, mask, picture);
        return;
    }

    frame_buffer(filtered, frame_bgr.size(), CV_8UC3);
    frame_buffer(hsv, frame_bgr.size(), CV_8UC3);
    frame_buffer(mask, frame_bgr.size(), CV_8UC1);
    if (picture.isNull() || picture.width() != frame_bgr.cols || picture.height() != frame_bgr.rows
        || picture.format() != QImage::Format_RGB888 || !picture.isDetached()) {
        // Replacing a picture that is shared with another QImage leaves that other image's pixels
        // as they were.
        picture = QImage(frame_bgr.cols, frame_bgr.rows, QImage::Format_RGB888);
        picture.fill(Qt::black);
    }
    cv::Mat header = picture_header(picture);
    const cv::Scalar low(limits.hue1, limits.sat1, limits.val1, 0);
    const cv::Scalar high(limits.hue2, limits.sat2, limits.val2, 0);
    for (const cv::Rect &p : pieces) {
        // A view of the frame: the filter takes its border from the real neighbours around the
        // piece, and reflects only at the frame's own edges, as the whole-frame pass does.
        cv::Mat filtered_piece = filtered(p), hsv_piece = hsv(p), mask_piece = mask(p), picture_piece = header(p);
        // The views already have the size and type each call produces, so OpenCV writes through
        // them into the full buffers. With another type it would allocate a new matrix and the
        // buffers would stay unchanged.
        cv::bilateralFilter(frame_bgr(p), filtered_piece, 5, double(limits.loc1), double(limits.loc2),
                            cv::BORDER_DEFAULT);
        cv::cvtColor(filtered_piece, hsv_piece, cv::COLOR_BGR2HSV);
        cv::inRange(hsv_piece, low, high, mask_piece);
        cv::cvtColor(mask_piece, picture_piece, cv::COLOR_GRAY2RGB);
    }
}

// Right and bottom are exclusive. Edges are clipped and compared as long long, so the casts to int
// see only values within the frame; reversed or outside edges give an empty rectangle.
cv::Rect clipped_region(long long left, long long top, long long right, long long bottom, cv::Size frame)
{
    left = std::max(left, 0LL);
    top = std::max(top, 0LL);
    right = std::min<long long>(right, frame.width);
    bottom = std::min<long long>(bottom, frame.height);
    if (left >= right || top >= bottom)
        return cv::Rect();
    return cv::Rect(int(left), int(top), int(right - left), int(bottom - top));
}

cv::Rect searched_rectangle(const Region &check, cv::Size frame)
{
    if (restricts_search(check))
        return clipped_region(check.left, check.top, check.right, check.bottom, frame);
    return clipped_region(0, 0, frame.width, frame.height, frame);
}

void read_rectangles(const ReadAreas &a, cv::Size frame, std::vector<cv::Rect> &wanted)
{
    wanted.clear();
    const auto add = [&](const cv::Rect &r) {
        if (!r.empty())
            wanted.push_back(r);
    };
    // During a drag the label's area is wanted even when it is not shown, and the start area below
    // is left out. A drag_active other than 0 or 1 adds neither on its own.
    if (a.shown || a.drag_active == 1)
        add(clipped_region(0, 0, a.label.width, a.label.height, frame));
    if (a.searched)
        add(searched_rectangle({a.check_left, a.check_top, a.check_right, a.check_bottom}, frame));
    if (a.drag_active == 0)
        add(clipped_region(a.start_left, a.start_top, a.start_right, a.start_bottom, frame));
}

void analyse_shown_area(bool on)
{
    shown_area_analysed = on;
}

bool shown_area_is_analysed()
{
    return shown_area_analysed;
}

void analyse_whole_frame(bool on)
{
    whole_frame_analysed = on;
}

bool whole_frame_is_analysed()
{
    return whole_frame_analysed;
}

// Gives write access to the same vector that analysed_pieces() returns, so a reference from there
// changes when this one is refilled.
std::vector<cv::Rect> &analysed_pieces_buffer()
{
    return last_pieces;
}

const std::vector<cv::Rect> &analysed_pieces()
{
    return last_pieces;
}
