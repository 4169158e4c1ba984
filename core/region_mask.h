// The mask made only where the station reads it. Every pixel inside the wanted rectangles comes
// out bit-identical to make_mask over the whole frame; pixels outside them keep whatever they held.
#pragma once

#include "core/search.h"
#include "core/threshold.h"

#include <vector>

// The smoothing's neighbourhood reaches this far from a pixel (diameter 5).
constexpr int mask_filter_radius = 2;
// Piece edges snap to this many columns: the filter's vector lanes then fall on the same columns
// of the frame as in the whole-frame pass (its rows differ by one rounding in the scalar tail).
constexpr int mask_column_alignment = 32;

// The rectangle of the frame to analyse for `wanted`: widened by the filter's radius, clipped to
// the frame, its left edge moved down to a multiple of the alignment and its right edge up to
// one, or to the frame's edge. Empty when `wanted` misses the frame.
cv::Rect analysis_piece(const cv::Rect &wanted, cv::Size frame);

// Columns left..right-1 and rows top..bottom-1, clipped to the frame; empty when none is left.
// Wide arithmetic: a region at the ends of an int overflows nothing.
cv::Rect clipped_region(long long left, long long top, long long right, long long bottom, cv::Size frame);

// The pieces to analyse for all of `wanted`: one per rectangle, where two overlap or lie so close
// that their bounding box costs no more than both, merged into it. Written into `pieces`.
void analysis_pieces(const std::vector<cv::Rect> &wanted, cv::Size frame, std::vector<cv::Rect> &pieces);

// make_mask on the pieces only. The buffers are full-frame sized and reused from frame to frame;
// a buffer made anew starts black. When the pieces cover the frame, the whole-frame pass is run.
void make_mask_in(const cv::Mat &frame_bgr, const MaskLimits &limits, const std::vector<cv::Rect> &pieces,
                  cv::Mat &filtered, cv::Mat &hsv, cv::Mat &mask, QImage &picture);

// The part of a picture of `frame` size that the check step searches: the check region, or the
// whole picture when the region does not restrict the search; clipped to the frame.
cv::Rect searched_rectangle(const Region &check, cv::Size frame);

// What the station reads of the picture made from one frame, given as its parts:
// - `shown`: the image label's area from the top-left corner (its size `label`); also taken while
//   a drag is in progress (`drag_active` 1), since every dragged rectangle and every master-image
//   cut lies inside the label;
// - `searched`: the check region, or the whole picture when it is 5 pixels or less both ways;
// - with `drag_active` 0, the start region that the presence scan counts.
// Written into `wanted`, each clipped to the frame; regions may hold any int.
struct ReadAreas {
    bool shown;
    cv::Size label;
    bool searched;
    int check_left, check_top, check_right, check_bottom;
    int drag_active;
    int start_left, start_top, start_right, start_bottom;
};
void read_rectangles(const ReadAreas &areas, cv::Size frame, std::vector<cv::Rect> &wanted);

// The station analyses what its image label shows; a tool that shows nothing (the replay,
// offscreen) turns that off, and the picture is then neither analysed there nor handed to the
// label. A tool that feeds mouse input keeps it on: drags and cuts lie in the label's area.
void analyse_shown_area(bool on);
bool shown_area_is_analysed();
// The whole frame analysed on every pass, as for a tool that reads all of the picture.
void analyse_whole_frame(bool on);
bool whole_frame_is_analysed();
// The pieces of the last filtered pass's picture that hold the mask (the rest is stale).
const std::vector<cv::Rect> &analysed_pieces();
std::vector<cv::Rect> &analysed_pieces_buffer();  // where the pass puts them
