#pragma once

#include <QString>
#include <opencv2/core.hpp>

struct Region {
    int left, top, right, bottom;
};

// The search-area rule: a check region wider or higher than 5 pixels (either suffices) restricts
// the search to itself; a smaller one leaves the whole picture searched. Widened, so that no
// extreme region wraps.
inline bool restricts_search(const Region &check)
{
    return static_cast<long long>(check.right) - check.left > 5 || static_cast<long long>(check.bottom) - check.top > 5;
}

// What one search of the check region found.
struct SearchResult {
    bool searched;    // false when the search could not run (fail-safe: judged "no match")
    double found;     // 1.0 when the normalised result reached 1.0 exactly, else 0.0
    cv::Point best;   // best place in search-image coordinates (min for modes 0 and 1, else max)
};

// Searches `picture` (R, G, B) for `master` (grey) the station's way: grey picture, restricted
// to `check` when it is wider or higher than 5 pixels, matchTemplate with `mode`, min-max
// normalised in place, found when the maximum is exactly 1.0. A search that cannot run
// (no master image, a master larger than the search image, a check region that is empty,
// inverted or not inside the picture, an unknown mode) returns searched = false, found = 0.0.
SearchResult search_master(const cv::Mat &picture, const Region &check, const cv::Mat &master,
                           int mode, cv::Mat &search, cv::Mat &result);

// The master image of "find.png" as grey. Decoded again only when the file on disk changed
// (size, modification time to the nanosecond, inode) or was forgotten; empty when the file is
// missing or unreadable.
const cv::Mat &master_image(const QString &path);
void forget_master_image();
// How often master_image() has decoded the file since the program started.
long long master_image_decodes();

extern const char master_image_file[];  // "find.png", in the working folder
