#pragma once

#include <opencv2/core.hpp>

// The radio button chosen on the Teaching tab.
enum class TeachChoice { None, MasterRegion, CheckRegion, StartRegion };

TeachChoice teach_choice(bool master_checked, bool check_checked, bool start_checked);

// A rectangle of the live picture: corners and drawing colour (R, G, B).
struct Overlay {
    bool drawn;
    cv::Point from, to;
    cv::Scalar colour;
};

// The teaching rectangle of a filtered pass with Show_Teach as given: the chosen region, or the
// rectangle being dragged, in the region's colour. Read from the module state (regions, drag).
Overlay teaching_rectangle(bool show_teach, TeachChoice choice);

// The green rectangle of a match whose best place is `best` in the check region's coordinates.
Overlay match_rectangle(cv::Point best, int check_left, int check_top, cv::Size master);

// Draws `overlay` into `picture` (R, G, B) as every rectangle of the live picture is drawn.
void draw_overlay(cv::Mat &picture, const Overlay &overlay);
// How far beyond its corners a rectangle that draw_overlay draws may reach, in pixels.
int overlay_reach();
