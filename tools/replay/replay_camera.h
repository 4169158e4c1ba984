// The station's camera during a replay: hands the footage to the capture loop frame by frame
// and runs the two timers' slots at the footage times they are due, so the verdicts depend on
// the footage alone and not on how fast this machine is.
#pragma once

#include "harness/scripted_camera.h"
#include "station/station.h"
#include "tools/replay/footage.h"

#include <QString>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

struct SessionEvent;

// Widget states to set once checking is started; unset ones stay as the station starts them.
struct ReplayWidgets {
    enum Switch { Keep, On, Off };
    enum Choice { KeepChoice, CheckRegion, MasterRegion, StartRegion };
    Switch show_teach = Keep;  // is_teaching
    Choice teach_choice = KeepChoice;  // radio_vung / radio_mau / radio_start
    Switch show_check = Keep;  // ischeck
    Switch filter = Keep;      // radio_filter_2
};

// Told what the station did during a replay, at the moments it is done, so that tools built on
// the replay (a report, a sweep of settings) read the station as it was then, through its door,
// instead of running a second pipeline of their own.
class ReplayObserver
{
public:
    virtual ~ReplayObserver() = default;
    // The capture loop has finished its pass over frame `index` of the footage: the mask, the
    // search and the debounce feed of that frame are what `station` reads. The mask is made only
    // on analysed_pieces() (core/region_mask.h); analyse_whole_frame() to read all of it.
    virtual void frame_done(const Station &station, long long index)
    {
        (void)station;
        (void)index;
    }
    // Timer tick m (from 1) has run main1() and then update(); `verdict` is "OK" or "NG" when
    // main1() counted one, else nullptr. `last_frame` is the last frame processed before it.
    virtual void tick_done(const Station &station, long long m, long long last_frame, const char *verdict)
    {
        (void)station;
        (void)m;
        (void)last_frame;
        (void)verdict;
    }
    // A recorded operator action of a session (its event type and widget, as events.jsonl
    // names them) is about to run, after frame `after_frame`.
    virtual void operator_action(const Station &station, const QString &type, const QString &widget,
                                 long long after_frame)
    {
        (void)station;
        (void)type;
        (void)widget;
        (void)after_frame;
    }
    // A recorded event of a session, ticks included, is about to run: `e.ms` is its time on
    // the session's own clock, `e.frame` the last frame processed before it.
    virtual void session_event(const Station &station, const SessionEvent &e)
    {
        (void)station;
        (void)e;
    }
};

class ReplayCamera : public ScriptedCamera
{
public:
    ReplayCamera(Footage &footage, FrameRate rate, ReplayWidgets widgets, Station station, std::FILE *out);

    // True once the footage has been played to its end and the last ticks have run.
    bool finished() const { return finished_; }
    // Wall-clock milliseconds the station spent on each frame it was handed (decoding excluded).
    const std::vector<double> &work_ms() const { return work_ms_; }
    // Reports progress on this stream about once a second; nullptr for none.
    void report_progress(std::FILE *stream) { progress_ = stream; }
    // Plays only the footage from `from_ms` to `to_ms` (-1: its start, its end): the station
    // starts afresh at the first frame at or after `from_ms`, with the first tick due then, and
    // the ticks due by `to_ms` run before the replay ends. Before the first frame.
    void set_time_range(long long from_ms, long long to_ms);
    // Adds an observer told of every frame and tick, after those added before. Not owned.
    void observe(ReplayObserver *observer) { observers_.push_back(observer); }

private:
    bool start() override;
    bool next_frame(cv::OutputArray image) override;
    void start_checking();
    void run_ticks_through(long long frame);  // all ticks due at or before that frame's time
    void run_tick(long long m);
    void verdict(const char *name, long long m);
    void progress(long long frame, bool final);

    Footage &footage_;
    FrameRate rate_;
    ReplayWidgets widgets_;
    Station station_;
    std::FILE *out_;
    std::FILE *progress_ = nullptr;
    std::vector<ReplayObserver *> observers_;

    bool started_ = false;
    bool finished_ = false;
    long long next_tick_ = 1;
    long long from_ms_ = -1, to_ms_ = -1;
    long long last_handed_ = -1;  // the last frame handed to the station
    cv::Mat frame_;
    std::vector<double> work_ms_;
    std::chrono::steady_clock::time_point handed_at_;
    std::chrono::steady_clock::time_point progress_at_;
    bool progress_shown_ = false;
};
