// The replay report's page: plain data in, one self-contained HTML document out. No window,
// no pictures: the pictures are files beside the page, named in the cards.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// What one frame left in the station's state, one byte per frame.
namespace frame_bits {
constexpr std::uint8_t matched = 0x01;      // match_found was 1.0
constexpr std::uint8_t present = 0x02;      // channel 1 reported a part
constexpr std::uint8_t verdict_shift = 2;   // channel 2: 0 NG, 1 OK, 3 anything else
constexpr std::uint8_t verdict_mask = 0x0c;
constexpr std::uint8_t skipped = 0x80;      // the frame did not decode and was never passed on

inline std::uint8_t verdict_state(std::uint8_t bits)
{
    return static_cast<std::uint8_t>((bits & verdict_mask) >> verdict_shift);
}
inline std::uint8_t pack(bool match, bool part, int channel2)
{
    const int v = channel2 == 0 || channel2 == 1 ? channel2 : 3;
    return static_cast<std::uint8_t>((match ? matched : 0) | (part ? present : 0) | (v << verdict_shift));
}
} // namespace frame_bits

struct ReportPicture {
    std::string file;  // a name inside the report folder; empty when there is none
    int width = 0, height = 0;
};

// One counted part, as its verdict line reports it and as the station saw it then; or a part
// that arrived and left with no verdict counted, as the station saw it while it was there.
struct ReportCard {
    int number = 0;             // 1 for the first verdict line; of a part never judged, 1 for the first such
    bool judged = true;         // false: no verdict was counted; `frame` is then the pictures' frame
    int part = 0;               // its place among the parts by arrival, from 1; 0 when unknown
    std::string expected;       // with --expect: "OK" or "NG" expected of it, "" for none
    bool wrong = false;         // with --expect: judged otherwise than expected
    bool ok = false;
    long long frame = 0;        // the verdict line's frame
    long long tick = 0;         // the verdict line's tick: time m / 10 s
    std::string time;           // the verdict line's time when it is not m / 10 (a session's own clock)
    double seconds = -1;        // that time as a number; -1: m / 10

    ReportPicture view;         // the station's picture at that frame, scaled to the thumbnail width
    ReportPicture check;        // the check region of that picture, enlarged by `zoom`
    ReportPicture master;       // the master image the search used, enlarged by `zoom`
    ReportPicture camera;       // the camera's own frame, scaled as `view`
    int picture_width = 0, picture_height = 0;  // `view` in picture pixels, before scaling
    int region[4] = {0, 0, 0, 0};        // the check region in force: left, top, right, bottom
    int start_region[4] = {0, 0, 0, 0};  // the start region in force
    int zoom = 1;
    int check_left = 0, check_top = 0;  // subtracted from the match corners to place them in `check`
    int region_width = 0, region_height = 0;  // `check` in picture pixels, before enlarging
    bool whole_picture = false;          // the check region was too small: the picture was searched
    bool matched = false;                // match_found at that frame
    int match_x1 = 0, match_y1 = 0, match_x2 = 0, match_y2 = 0;
    // The search of that frame: the greatest value of the normalised result (a match is
    // exactly 1.0) and the best score before normalising (the least for the squared-difference
    // modes, else the greatest). Unset when the search did not run.
    bool searched = false;
    double normalised_max = 0;
    double raw_best = 0;
    int mode = 0;

    long long arrived = -1;     // frame at which channel 1 reported the part; -1 before the footage
    long long left = -1;        // frame at which channel 1 dropped it again; -1 not within the footage
    long long decided = -1;     // frame at which channel 2 took the verdict; -1 unknown
    int run = 0;                // the run of agreeing frames that reached the hold there
    int hold = 0;
    int other_run = 0;          // longest run of the other kind from arrival to decision
    int other_hold = 0;
    int black_count = 0;        // the start region's black count at the verdict tick
    int black_limit = 0;        // presence_limit(start_threshold) then
};

// A setting's window from --tune: the values around the one in force over which the verdicts stay.
struct ReportWindow {
    std::string setting;
    long long value = 0;
    long long range_low = 0, range_high = 0;  // the widget's range, widened to hold the value
    bool keeps = true;   // the value in force gives the target verdicts
    bool found = false;  // some value does; low and high are meaningful only then
    long long low = 0, high = 0;
};

// An operator action of a session, merged with the same widget's changes that directly follow.
struct ReportAction {
    long long ms = 0;           // on the session's clock
    long long until_ms = 0;     // the last of the merged changes
    long long frame = -1;       // the last frame processed before it
    std::string text;
};

struct ReportSummary {
    std::string footage;        // the name the footage was given by (UTF-8)
    long long file_bytes = -1;  // the footage file's size; -1 for a folder or a pattern
    bool session = false;       // a recorded session, whose operator actions were run again
    int width = 0, height = 0;
    long long rate_num = 30, rate_den = 1;
    long long frames = 0;
    long long bad_frames = 0;
    std::vector<long long> bad_frame_list;  // the first of them
    int ok = 0, ng = 0;
    double ms_median = 0, ms_p90 = 0, ms_max = 0;
    std::vector<std::pair<std::string, int>> config;              // the 24 values, file order
    std::vector<std::pair<std::string, std::string>> widgets;     // widget states used
    std::vector<ReportWindow> windows;  // with --tune; the page shows them when there are any
    // A session replayed only in part like the station: from `exact_through_frame` on its
    // verdicts are no longer the station's, for `inexact_reason`.
    bool exact = true;
    long long exact_through_frame = -1;
    std::string inexact_reason;
    std::vector<std::string> values_changed;  // "name = value" replaced with --set before the start
    bool default_configuration = false;        // a session without a Master.txt of its own: on the defaults
};

struct ReportSignals {
    std::vector<std::uint8_t> frames;  // frame_bits per footage frame
    std::vector<int> black;            // per tick m (from 1, at index m - 1): black_count
    std::vector<int> limit;            // per tick: presence_limit(start_threshold)
    // A session's own clock, in milliseconds from its start: when each frame was read and each
    // tick ran. Empty for footage, whose frame k is at k / rate and tick m at m / 10 s.
    std::vector<long long> frame_ms;
    std::vector<long long> tick_ms;
    long long end_ms = 0;              // the last event replayed
    std::vector<ReportAction> actions;
};

// Past this many parts the page keeps a card for each NG, wrong or unjudged part only and lists
// the others in one compact line each: a week's parts still make one page.
constexpr size_t report_full_cards = 60;

// Text that goes into the page from outside: & < > " ' as entities.
std::string html_escape(const std::string &text);

// "15.3": the footage time of tick m as the verdict lines write it.
std::string tick_time_text(long long tick);

// A per-tick sample the station's state does not give: a tick of a session's deleted segments,
// or one before the piece replayed.
constexpr int unknown_sample = -1;

// The least and greatest of the samples falling in each of `columns` equal slices of
// [0, span): sample i sits at position (i + offset) * step. A slice with no sample has
// count 0 and takes the previous slice's values; one where only unknown samples fell or that
// `unknown_columns` marks (when given), and an empty one after it, is `unknown` instead
// (count 0), until a known sample comes.
struct ColumnRange {
    int min = 0, max = 0;
    int count = 0;
    bool unknown = false;
};
std::vector<ColumnRange> column_ranges(const std::vector<int> &samples, double offset, double step, double span,
                                       int columns);
// The same with sample i at `position(i)`.
std::vector<ColumnRange> column_ranges(const std::vector<int> &samples, const std::function<double(size_t)> &position,
                                       double span, int columns, const std::vector<bool> *unknown_columns = nullptr);

// Where frames and ticks sit in time: the session's own clock when `traces` holds one, else
// frame / rate and tick / 10.
struct ReportTimes {
    ReportTimes(const ReportSummary &summary, const ReportSignals &traces);
    double frame(long long k) const;
    double tick(long long m) const;  // m from 1
    double card(const ReportCard &c) const;  // when its verdict was counted
    double span() const { return span_; }
    bool session() const { return session_; }

private:
    const ReportSignals &traces_;
    double fps_;
    bool session_;
    double span_;
};

// The timeline: an inline SVG with id "timeline" at most `columns` points wide.
std::string timeline_svg(const ReportSummary &summary, const ReportSignals &traces,
                         const std::vector<ReportCard> &cards, int columns = 1200);

std::string report_page(const ReportSummary &summary, const ReportSignals &traces,
                        const std::vector<ReportCard> &cards);
