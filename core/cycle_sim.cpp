/*
 * Replays a recorded trace through the debounce channels and the verdict rule, one step at a time.
 * A tick turns its black count into part_in_raw, later frames debounce that into channel 1 and the
 * match flags into channel 2, and a later tick reads both channels to count a verdict. All of this
 * happens in run_steps, on the state in the cursor; the public functions differ in the callbacks
 * they pass and in whether the cursor outlives the call.
 */
#include "core/cycle_sim.h"

#include "core/cycle.h"
#include "core/station_state.h"

#include <algorithm>

namespace {

// Runs steps [cursor.step, end) and hands each counted verdict to `counted`, which returns false
// to stop. `frame_done(frame, state)` sees the state after each frame step, `tick_done(tick,
// verdict)` each tick after main1() (verdict -1: none, 0 NG, 1 OK); either returns false to
// stop. match[frame - first_frame], black[tick - first_tick].
template <typename Counted, typename FrameDone, typename TickDone>
bool run_steps(CycleCursor &cursor, const std::vector<CycleStep> &steps, size_t end,
               const std::vector<CycleSettings> &all, const std::uint8_t *match, size_t first_frame,
               const int *black, size_t first_tick, Counted counted, FrameDone frame_done, TickDone tick_done,
               const std::vector<CycleRestart> &restarts = {})
{
    CycleState &c = cursor.state;
    while (cursor.step < end) {
        // A restart takes effect just before the step it names; one at or beyond end waits for the
        // call that runs that step. Of several for the same step, the last one stands.
        for (; cursor.restart < restarts.size() && restarts[cursor.restart].step <= cursor.step; ++cursor.restart)
            c = restarts[cursor.restart].state;
        const CycleStep &step = steps[cursor.step++];
        const CycleSettings &s = all[step.segment];
        if (step.kind == CycleStep::Frame) {
            const size_t frame = cursor.frame++;
            if (step.active) {
                // The check step's feed: channel 1 first, holds divided afresh on every frame.
                const FrameHolds holds = frame_holds(s.input_wait, s.ok_hold, s.ng_hold);
                // part_in_raw still holds what the last checking tick measured, so a new black
                // count can change channel 1 no sooner than the next active frame, and a verdict
                // no sooner than a tick after that.
                debounce_advance(c.runs[1], c.state[1], c.part_in_raw, holds.presence, 1);
                debounce_advance(c.runs[2], c.state[2], static_cast<int>(match[frame - first_frame]), holds.ok,
                                 holds.ng);
            }
            if (!frame_done(frame, c))
                return false;
            continue;
        }
        const size_t tick = cursor.tick++;
        // main1(), as the verdict sequencer decides.
        c.check_on = step.active ? 1 : 0;
        int verdict = -1;
        // Re-arms while checking is off or no part is present. The zeroed runs and state 3, which
        // the next branch does not accept, keep the next part from being judged on frames of the
        // one before.
        if (c.check_on != 1 || c.state[1] != 1) {
            c.verdict_armed = 1;
            c.runs[2] = {0, 0};
            c.state[2] = 3;
        } else if ((c.state[2] == 1 || c.state[2] == 0) && c.verdict_armed == 1) {
            // One verdict for each arming: with both channels at 1 the first tick counts OK, and
            // the following ticks find verdict_armed 0 and count nothing until the branch above
            // runs again.
            c.verdict_armed = 0;
            verdict = c.state[2] == 1 ? 1 : 0;
            // Stopping here skips update() and tick_done, which leaves part_in_raw one tick
            // behind. Only runs whose cursor is thrown away stop this way; the callback from
            // advance_cycle always returns true.
            if (!counted(CountedVerdict{static_cast<long long>(tick), c.state[2] == 1}))
                return false;
        }
        // update(): the presence rule on this tick's black count.
        if (c.check_on == 1)
            c.part_in_raw = part_present(s.start_threshold, black[tick - first_tick]);
        if (!tick_done(tick, verdict))
            return false;
    }
    return true;
}

// The whole trace from `start`.
template <typename Counted, typename FrameDone, typename TickDone>
void run_cycle(const std::vector<CycleStep> &steps, const CycleState &start, const std::vector<CycleSettings> &all,
               const std::vector<std::uint8_t> &match, const std::vector<int> &black, Counted counted,
               FrameDone frame_done, TickDone tick_done)
{
    CycleCursor cursor{start};
    run_steps(cursor, steps, steps.size(), all, match.data(), 0, black.data(), 0, counted, frame_done, tick_done);
}

template <typename Counted>
void run_cycle(const std::vector<CycleStep> &steps, const CycleState &start, const std::vector<CycleSettings> &all,
               const std::vector<std::uint8_t> &match, const std::vector<int> &black, Counted counted)
{
    run_cycle(steps, start, all, match, black, counted, [](size_t, const CycleState &) { return true; },
              [](size_t, int) { return true; });
}

} // namespace

CycleState station_cycle_state()
{
    CycleState c;
    c.check_on = check_on;
    c.part_in_raw = part_in_raw;
    c.verdict_armed = verdict_armed;
    for (int i = 0; i < 3; ++i) {
        c.state[i] = debounce_state[i];
        c.runs[i] = debounce_counts[i];
    }
    return c;
}

std::vector<CountedVerdict> simulate_cycle(const std::vector<CycleStep> &steps, const CycleState &start,
                                           const CycleSettings &settings, const std::vector<std::uint8_t> &match,
                                           const std::vector<int> &black, size_t stop_after)
{
    // run_steps indexes the settings by step.segment, so there must be a copy for each index up to
    // the highest: segments 0, 0, 2 need three copies.
    size_t segments = 1;
    for (const CycleStep &step : steps)
        segments = std::max<size_t>(segments, step.segment + 1);
    return simulate_cycle(steps, start, std::vector<CycleSettings>(segments, settings), match, black, stop_after);
}

std::vector<CountedVerdict> simulate_cycle(const std::vector<CycleStep> &steps, const CycleState &start,
                                           const std::vector<CycleSettings> &settings,
                                           const std::vector<std::uint8_t> &match, const std::vector<int> &black,
                                           size_t stop_after)
{
    std::vector<CountedVerdict> verdicts;
    run_cycle(steps, start, settings, match, black, [&](const CountedVerdict &v) {
        // Stored before the limit is tested, so the verdict that reaches stop_after is part of the
        // result.
        verdicts.push_back(v);
        return verdicts.size() < stop_after;
    });
    return verdicts;
}

bool cycle_counts(const std::vector<CycleStep> &steps, const CycleState &start,
                  const std::vector<CycleSettings> &settings, const std::vector<std::uint8_t> &match,
                  const std::vector<int> &black, const std::vector<bool> &expected)
{
    size_t n = 0;
    bool same = true;
    run_cycle(steps, start, settings, match, black, [&](const CountedVerdict &v) {
        // A surplus or differing verdict ends the run at once, but a shortfall shows only in the
        // final comparison: with OK, NG expected and a lone OK counted, same stays true while n is
        // 1 instead of 2.
        if (n >= expected.size() || expected[n] != v.ok) {
            same = false;
            return false;
        }
        ++n;
        return true;
    });
    return same && n == expected.size();
}

bool cycle_parts_as_expected(const std::vector<CycleStep> &steps, const CycleState &start,
                             const std::vector<CycleSettings> &settings, const std::vector<std::uint8_t> &match,
                             const std::vector<int> &black, const CycleTimes &times,
                             const std::vector<bool> &expected)
{
    PartTracker tracker;
    bool right = true;
    run_cycle(
        steps, start, settings, match, black, [](const CountedVerdict &) { return true; },
        [&](size_t frame, const CycleState &c) {
            tracker.frame(times.frame_index[frame], c.state[1] == 1);
            return true;
        },
        [&](size_t tick, int verdict) {
            tracker.tick(times.tick_number[tick], times.tick_last_frame[tick],
                         verdict < 0 ? nullptr : verdict == 1 ? "OK" : "NG");
            // A part is final once it has left for good: the first one judged wrong settles it.
            for (const size_t i : tracker.take_closed())
                if (judged_wrong_at(tracker.parts(), expected, i))
                    right = false;
            return right;
        });
    if (!right)
        return false;
    tracker.finish();
    // Parts that left were checked during the run; this pass also covers a part still in view and
    // expected lines without a part. With 2 parts and 3 lines, places is 3 and index 2 is wrong
    // because no part reached it.
    const size_t places = std::max(tracker.parts().size(), expected.size());
    for (size_t i = 0; i < places; ++i)
        if (judged_wrong_at(tracker.parts(), expected, i))
            return false;
    return true;
}

// Only the listener can stop this run, and by then the step has been applied in full, so another
// call with the same cursor carries on seamlessly. The arrays need hold only the current piece:
// frame 120 with first_frame 100 reads match[20]. Pass the same restarts each time, since
// cursor.restart is an index into them.
bool advance_cycle(CycleCursor &cursor, const std::vector<CycleStep> &steps, size_t end,
                   const std::vector<CycleSettings> &settings, const std::uint8_t *match, size_t first_frame,
                   const int *black, size_t first_tick, CycleListener &listener,
                   const std::vector<CycleRestart> &restarts)
{
    return run_steps(
        cursor, steps, end, settings, match, first_frame, black, first_tick, [](const CountedVerdict &) { return true; },
        [&](size_t frame, const CycleState &c) { return listener.frame_done(frame, c); },
        [&](size_t tick, int verdict) { return listener.tick_done(tick, verdict); }, restarts);
}
