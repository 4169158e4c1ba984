// Follows the parts of a replay from the station's presence channel and counted verdicts, and
// prints a line for each part that arrived and left without a verdict, as soon as it has left.
#pragma once

#include "core/part_tracker.h"
#include "tools/replay/replay_camera.h"

#include <cstdio>
#include <functional>
#include <utility>

class PartLines : public ReplayObserver
{
public:
    explicit PartLines(std::FILE *out) : out_(out) {}

    // Names each part by `number` instead of its place among the parts replayed (a session's
    // own numbers, when the replay holds only pieces of it). Called once for every part, in
    // order of arrival, as it leaves.
    void number_by(std::function<long long(const TrackedPart &)> number) { number_ = std::move(number); }
    // Prints the line of part `number` (by arrival, from 1) only.
    void tell_only(long long number) { only_ = number; }

    void frame_done(const Station &station, long long index) override;
    void tick_done(const Station &station, long long m, long long last_frame, const char *verdict) override;
    // The replay is over: prints the parts that left after the last tick.
    void finish();

    const PartTracker &tracker() const { return tracker_; }

private:
    void print_closed();

    std::FILE *out_;
    PartTracker tracker_;
    std::function<long long(const TrackedPart &)> number_;
    long long only_ = 0;
};
