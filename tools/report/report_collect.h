// Gathers the replay report while the replay runs, from what the station's door reads: per
// frame the match flag and the two channels' states, per tick the start region's black count,
// and for each counted verdict the station's pictures, written into the report folder at once.
// Memory stays flat however long the footage: a byte per frame, two ints per tick, a small
// record per part, and one picture held at a time (the station's and the camera's of one
// frame). A session adds its clock: a time per frame and per tick, a record per action.
#pragma once

#include "core/part_tracker.h"
#include "tools/replay/replay_camera.h"
#include "tools/report/report_folder.h"
#include "tools/report/report_html.h"
#include "core/threshold.h"

#include <opencv2/core.hpp>

#include <optional>

class ReportCollector : public ReplayObserver
{
public:
    static constexpr int thumbnail_width = 500;

    // `folder` is prepared; not owned.
    explicit ReportCollector(ReportFolder &folder);

    void frame_done(const Station &station, long long index) override;
    void tick_done(const Station &station, long long m, long long last_frame, const char *verdict) override;
    // A session's events give its clock and the operator's actions.
    void session_event(const Station &station, const SessionEvent &e) override;
    // A frame of the footage that did not decode and was skipped.
    void bad_frame(long long index);

    // Writes the page. `summary` brings what the replay knows (footage name, rate, frames,
    // counts, timings); the collector adds the picture size, configuration, widgets and bad
    // frames. False, with the reason, when the page or one of its pictures could not be written.
    bool write(ReportSummary summary, std::string &error);

    // The verdict lines' own times, in order, where they are not tick / 10 (a session's clock).
    void set_verdict_seconds(const std::vector<double> &seconds);
    // --expect: the verdicts expected of the parts in the order they arrive. Not owned.
    void set_expected(const std::vector<bool> *expected) { expected_ = expected; }
    // The replay is over: the parts that left after the last tick get their cards.
    void finish();
    // The number of each part in order of arrival (a session's own numbers), as --expect's list
    // is given; by default the parts are numbered from 1 as they arrived in the replay. Not owned.
    void set_part_numbers(const std::vector<long long> *numbers) { numbers_ = numbers; }
    // --part N on a replay from the start: the card of the N-th part to arrive alone, as the
    // replay's lines tell that part alone. No picture is written for the others.
    void set_only_part(long long part) { only_part_ = part; }

    const std::vector<ReportCard> &cards() const { return cards_; }
    const ReportSignals &traces() const { return traces_; }

private:
    void read_setup();
    void add_card(long long m, long long frame, bool ok);
    void add_unjudged_card(const TrackedPart &part, size_t index);
    void write_pictures(ReportCard &c);
    void take_closed_parts();
    // Whether the verdict of that index (from 0) gets a card: always, unless it is another
    // part's than only_part_.
    bool card_wanted(int verdict_index) const;
    int longest_run(long long from, long long to, bool matched) const;
    void keep_pictures(long long index);
    cv::Mat whole_picture() const;
    void write_camera_picture(ReportCard &c);
    void read_search();
    void place_frames_through(long long frame, long long ms);
    void name_pending_action();

    ReportFolder &folder_;
    std::optional<Station> station_;  // the station of the last frame, tick or event told
    bool set_up_ = false;
    ReportSummary setup_;  // picture size, configuration, widgets, bad frames
    ReportSignals traces_;
    std::vector<ReportCard> cards_;

    // What a card shows of a frame besides its pictures.
    struct FrameState {
        bool matched = false;
        int match[4] = {0, 0, 0, 0};
        int check[4] = {0, 0, 0, 0};  // left, top, right, bottom
        int start[4] = {0, 0, 0, 0};
        bool checked = false;          // the pass ran the check step
        cv::Mat master;                // shared, not copied: the station replaces it, never writes into it
        int black = 0, black_limit = 0;  // the start region at the last tick before it
        // The search of that frame, when it ran.
        bool searched = false;
        double normalised_max = 0, raw_best = 0;
    };
    FrameState now_;   // the latest frame's
    FrameState kept_;  // the kept pictures' frame's

    // The pictures of the latest frame after which a verdict may be counted (`kept_frame_`),
    // kept since the next frame overwrites it; else those of the present part's arrival, for
    // its card should it leave unjudged (`pictures_frame_`, the frame they are of either way).
    long long kept_frame_ = -1;
    long long pictures_frame_ = -1;
    cv::Mat view_;
    // The frame itself, the mask limits it was analysed with and the parts of the picture the
    // pass made: the rest of the picture is made from them at verdict frames only.
    cv::Mat frame_;
    MaskLimits limits_{};
    std::vector<cv::Rect> pieces_;
    bool whole_ = true;
    // The last action, while the same widget's next change would merge into it.
    std::string merge_key_, merge_from_;

    // The parts by arrival, as the replay's own lines follow them.
    PartTracker parts_;
    const std::vector<long long> *numbers_ = nullptr;
    const std::vector<bool> *expected_ = nullptr;
    int unjudged_cards_ = 0;
    int verdicts_ = 0;  // counted so far, the cards of other parts than only_part_ among them
    long long only_part_ = 0;
    size_t closed_parts_ = 0;  // parts before this one have left for good

    // Channel 1: the frame at which the present part arrived; cards from `open_card_` on wait
    // for the frame at which it leaves.
    bool present_ = false;
    long long arrived_ = -1;
    size_t open_card_ = 0;

    // Channel 2 as last seen (after a frame or a tick), and its last decision.
    int seen_state_ = 0;
    int seen_on_run_ = 0, seen_off_run_ = 0;
    struct Decision {
        long long frame = -1;
        int state = -1;
        int run = 0, hold = 0;
    } decision_;

    // A session's clock: the last event's time and the last frame placed on it. Frames read
    // between two events are spread evenly between them.
    bool session_ = false;
    long long event_ms_ = 0;
    long long placed_frame_ = -1;
    // A Start click is named by what it did, seen at the next event or frame.
    long long pending_start_ = -1;
    int check_on_before_ = 0;

    cv::Mat written_master_;  // the master image in the last master picture written
    std::string master_file_;
    int masters_ = 0;
};
