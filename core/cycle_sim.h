// The inspection cycle re-run on recorded signals: the same debounce channels, presence rule
// and verdict sequencer as the station, fed from a trace of what its frames and ticks saw, so
// that other holds or another start threshold can be judged in microseconds.
#pragma once

#include "core/debounce_runs.h"
#include "core/part_tracker.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What happened, in the order it happened: a frame's pass or a 100 ms tick (main1(), then
// update()).
struct CycleStep {
    enum Kind : std::uint8_t { Frame, Tick } kind;
    // Frame: the check step ran and fed both channels. Tick: checking was on (check_on == 1).
    bool active;
    // Which of the settings in force applied to this step, where the operator changed them
    // along the way (an index into the per-segment settings; 0 when they stayed).
    std::uint32_t segment = 0;
};

// The cycle's state, as the module state holds it.
struct CycleState {
    int check_on = 0;
    int part_in_raw = 0;
    int verdict_armed = 0;
    int state[3] = {0, 0, 0};
    DebounceRuns runs[3] = {{0, 0}, {0, 0}, {0, 0}};
};

// The station's cycle state now.
CycleState station_cycle_state();

struct CycleSettings {
    int input_wait, ok_hold, ng_hold, start_threshold;
};

struct CountedVerdict {
    long long tick;  // index among the trace's ticks, from 0
    bool ok;
    bool operator==(const CountedVerdict &o) const { return tick == o.tick && ok == o.ok; }
};

// The verdicts main1() counts over `steps`, starting from `start`. `match[i]` is the match
// flag of the i-th frame step (only read when it fed the channels), `black[j]` the black count
// that the j-th tick's update() measured. With `stop_after` set, stops once that many
// verdicts are counted.
std::vector<CountedVerdict> simulate_cycle(const std::vector<CycleStep> &steps, const CycleState &start,
                                           const CycleSettings &settings, const std::vector<std::uint8_t> &match,
                                           const std::vector<int> &black, size_t stop_after = SIZE_MAX);
// The same with the settings that changed along the way: step i runs with
// `settings[steps[i].segment]`.
std::vector<CountedVerdict> simulate_cycle(const std::vector<CycleStep> &steps, const CycleState &start,
                                           const std::vector<CycleSettings> &settings,
                                           const std::vector<std::uint8_t> &match, const std::vector<int> &black,
                                           size_t stop_after = SIZE_MAX);

// True when `simulate_cycle` counts exactly the verdicts `expected` (OK/NG in order, wherever
// they fall); stops at the first difference.
bool cycle_counts(const std::vector<CycleStep> &steps, const CycleState &start,
                  const std::vector<CycleSettings> &settings, const std::vector<std::uint8_t> &match,
                  const std::vector<int> &black, const std::vector<bool> &expected);

// Where the steps fell in the footage: the footage frame of each frame step, and of each tick
// its m (the tick at m / 10 s) and the last frame processed before it.
struct CycleTimes {
    const std::vector<long long> &frame_index, &tick_number, &tick_last_frame;
};

// True when the parts that pass under the camera over `steps` (channel 1 after each frame, the
// verdicts of each tick, as PartTracker follows them), lined up with `expected` by arrival, are
// each judged as expected and every line is reached (judged_wrong_at nowhere); stops at the
// first part judged wrong.
bool cycle_parts_as_expected(const std::vector<CycleStep> &steps, const CycleState &start,
                             const std::vector<CycleSettings> &settings, const std::vector<std::uint8_t> &match,
                             const std::vector<int> &black, const CycleTimes &times,
                             const std::vector<bool> &expected);

// A run of the cycle that goes on where it stopped, for a trace re-run a piece at a time.
struct CycleCursor {
    CycleState state;
    size_t step = 0, frame = 0, tick = 0;  // the next step, and the frame steps and ticks before it
    size_t restart = 0;                    // the restarts before it
};

// Where the footage is not continuous (a stretch of it is missing), the cycle starts again
// before step `step` from `state`, whatever it had come to.
struct CycleRestart {
    size_t step;
    CycleState state;
};

// What a piecewise run tells as it goes.
class CycleListener
{
public:
    virtual ~CycleListener() = default;
    // After frame step `frame` fed the channels (or did not, when checking was off).
    virtual bool frame_done(size_t frame, const CycleState &state) = 0;
    // After tick `tick`'s main1(), which counted `verdict` (-1 none, 0 NG, 1 OK). False stops the run.
    virtual bool tick_done(size_t tick, int verdict) = 0;
};

// Runs `steps` from cursor.step up to `end`, with match[frame - first_frame] and
// black[tick - first_tick], starting again at each of `restarts` (in order of their steps). False
// when the listener stopped it; the cursor is then past the step it stopped at.
bool advance_cycle(CycleCursor &cursor, const std::vector<CycleStep> &steps, size_t end,
                   const std::vector<CycleSettings> &settings, const std::uint8_t *match, size_t first_frame,
                   const int *black, size_t first_tick, CycleListener &listener,
                   const std::vector<CycleRestart> &restarts = {});
