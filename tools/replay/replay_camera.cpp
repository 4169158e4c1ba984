#include "tools/replay/replay_camera.h"

#include "tools/replay/replay_lines.h"

#include <algorithm>


ReplayCamera::ReplayCamera(Footage &footage, FrameRate rate, ReplayWidgets widgets, Station station,
                           std::FILE *out)
    : footage_(footage)
    , rate_(rate)
    , widgets_(widgets)
    , station_(station)
    , out_(out)
{
}

void ReplayCamera::set_time_range(long long from_ms, long long to_ms)
{
    from_ms_ = from_ms;
    to_ms_ = to_ms;
    // The first tick at or after the start: tick m is at m * 100 ms.
    if (from_ms > 0)
        next_tick_ = std::max(1LL, (from_ms + 99) / 100);
}

namespace {

// Frame k's time in whole milliseconds, rounded down (k * den / num seconds).
long long frame_ms(long long k, const FrameRate &rate)
{
    return static_cast<long long>((static_cast<__int128>(k) * 1000 * rate.den) / rate.num);
}

} // namespace

bool ReplayCamera::start()
{
    // One pass over the footage: once played, the camera stays closed.
    return !finished_;
}

bool ReplayCamera::next_frame(cv::OutputArray image)
{
    const auto called = std::chrono::steady_clock::now();
    if (last_handed_ >= 0) {
        work_ms_.push_back(std::chrono::duration<double, std::milli>(called - handed_at_).count());
        for (ReplayObserver *o : observers_)
            o->frame_done(station_, last_handed_);
    }
    if (!started_)
        start_checking();

    long long index = -1;
    bool more = footage_.next(frame_, index);
    // Frames before the start are read past, never handed; a frame after the end ends the footage.
    while (more && index < first_frame_at(from_ms_, rate_))
        more = footage_.next(frame_, index);
    if (more && to_ms_ >= 0 && frame_ms(index, rate_) > to_ms_) {
        while (next_tick_ * 100 <= to_ms_)
            run_tick(next_tick_++);
        progress(index, true);
        finished_ = true;
        close();
        return false;
    }
    if (!more) {
        // The footage is over: the ticks due by its end still run, then the camera closes and
        // the capture loop returns from the Open_camera click.
        run_ticks_through(footage_.positions());
        progress(footage_.positions(), true);
        finished_ = true;
        close();
        return false;
    }
    run_ticks_through(index);
    progress(index, false);
    image.assign(frame_);
    last_handed_ = index;
    handed_at_ = std::chrono::steady_clock::now();
    return true;
}

void ReplayCamera::start_checking()
{
    started_ = true;
    // The operator's Start click: enabled by the Open_camera click that got us here. It ticks
    // Show_Check, so the widget choices come after it.
    station_.click(QLatin1String(widget_name::start));

    const auto set = [this](const char *box, ReplayWidgets::Switch state) {
        if (state != ReplayWidgets::Keep)
            station_.click_to(QLatin1String(box), state == ReplayWidgets::On);
    };
    set(widget_name::show_teach, widgets_.show_teach);
    set(widget_name::show_check, widgets_.show_check);
    set(widget_name::filter, widgets_.filter);
    const char *choice = nullptr;
    switch (widgets_.teach_choice) {
    case ReplayWidgets::CheckRegion: choice = widget_name::teach_check; break;
    case ReplayWidgets::MasterRegion: choice = widget_name::teach_master; break;
    case ReplayWidgets::StartRegion: choice = widget_name::teach_start; break;
    case ReplayWidgets::KeepChoice: break;
    }
    if (choice)
        station_.choose(QLatin1String(choice), true);
}

void ReplayCamera::run_ticks_through(long long frame)
{
    run_ticks_due(next_tick_, frame, rate_, [this](long long m) { run_tick(m); });
}

void ReplayCamera::run_tick(long long m)
{
    // A verdict is counted by main1() alone (update() never counts); the counters tell which.
    const StationSignals before = station_.cycle_signals();
    station_.tick();
    const StationSignals after = station_.cycle_signals();
    const char *counted = nullptr;
    if (after.ok_count != before.ok_count)
        counted = "OK";
    if (after.ng_count != before.ng_count)
        counted = "NG";
    if (counted)
        verdict(counted, m);
    for (ReplayObserver *o : observers_)
        o->tick_done(station_, m, last_handed_, counted);
}

void ReplayCamera::verdict(const char *name, long long m)
{
    write_verdict_line(out_, name, last_handed_, tick_seconds(m));
}

void ReplayCamera::progress(long long frame, bool final)
{
    if (!progress_)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (progress_at_ == std::chrono::steady_clock::time_point())
        progress_at_ = now;  // the first line comes after a second: short footage shows none
    if (final ? !progress_shown_ : now - progress_at_ < std::chrono::seconds(1))
        return;
    progress_at_ = now;
    progress_shown_ = true;
    const long long total = footage_.announced_frames();
    if (total > 0)
        std::fprintf(progress_, "\rframe %lld/%lld", frame, total);
    else
        std::fprintf(progress_, "\rframe %lld", frame);
    if (final)
        std::fputc('\n', progress_);
    std::fflush(progress_);
}
