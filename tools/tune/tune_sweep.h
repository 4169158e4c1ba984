// The windows of --tune: for each tunable setting, the widest run of values around the one in
// force over which the counted verdicts stay the target, the other settings fixed. Worked out a
// piece of the replay at a time, so that only the pictures of one piece are held at once,
// however long the footage.
#pragma once

#include "tools/tune/tune_settings.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TuneTrace;

struct TuneWindow {
    Tunable setting;
    long long value;                  // in force (a filter value: its slider position)
    long long range_low, range_high;  // the widget's range, widened to hold the value
    bool keeps;                       // the value in force gives the target verdicts
    bool found;                       // some value does (always when keeps)
    long long low, high;              // the window: around the value, else the nearest one
};

// Every value class of every setting, run alongside the replay: each keeps its own cycle, fed
// with what its passes make of the pictures of each piece, until it judges otherwise than the
// target.
class TuneStream
{
public:
    // The target: the parts lined up with `expected` by arrival (true = OK) when given, else the
    // sequence of verdicts counted at the values in force. `expected` must outlive the stream.
    TuneStream(const std::vector<bool> *expected, int threads);
    ~TuneStream();
    TuneStream(const TuneStream &) = delete;
    TuneStream &operator=(const TuneStream &) = delete;

    // Judges the distinct frames of `trace` that came since the last call and its steps up to
    // `end_step`, with every value of every setting still in play; their pixels may go once it
    // returns. First checks that re-running them at the values in force gives what the station
    // computed, pixel for pixel: false, with `error`, if not.
    bool add(const TuneTrace &trace, size_t end_step, std::string &error);
    // The distinct frames before this one have been judged.
    size_t judged_distinct() const;

    // Judges the rest of the trace and gives the twelve windows, in the order of tunables().
    // False, with `error`, when the re-run differs from the station (its verdicts included).
    // `progress(done, total)` is called as settings finish, from any thread.
    bool finish(const TuneTrace &trace, const std::function<void(int, int)> &progress,
                std::vector<TuneWindow> &windows, std::string &error);

    // Template searches run so far (each on a picture no earlier search had).
    long long searches() const;
    // What a stream holds besides the pictures of a piece, at most: the smoothing models of one
    // set of limits and their table of the mask bit.
    static std::size_t held_bytes();

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The twelve windows of a whole trace at once (a stream fed with all of it).
bool tune_windows(const TuneTrace &trace, const std::vector<bool> *expected, int threads,
                  const std::function<void(int, int)> &progress, std::vector<TuneWindow> &windows,
                  std::string &error);
