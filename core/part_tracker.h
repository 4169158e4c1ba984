// The parts that passed under the camera, one record each: when the presence channel (channel 1)
// reported a part present and gone again, and the verdict counted for it, if any. Fed with the
// channel's state after every frame and with what each timer tick counted, so that a part that
// arrives and leaves without a verdict is a part all the same.
#pragma once

#include <cstddef>
#include <vector>

struct TrackedPart {
    long long arrived = -1;        // the first frame after which channel 1 was set
    long long left = -1;           // the first frame after which it was clear again; -1: still present
    int verdict = -1;              // -1: none counted, 0: NG, 1: OK
    long long verdict_frame = -1;  // the last frame processed before the tick that counted it
    long long verdict_tick = -1;   // that tick's m (the tick at m / 10 s), as the caller numbers ticks
    int verdict_index = -1;        // its place among all verdicts counted, from 0

    bool judged() const { return verdict >= 0; }
    // Arrived and left with no verdict counted.
    bool unjudged() const { return left >= 0 && verdict < 0; }
};

// Judged otherwise than `expected`, the verdict expected of it (nullptr: the list of expected
// verdicts ends before this part). A part beyond the list that was never judged (the footage
// ends on it, say) is held to nothing.
bool judged_otherwise(const TrackedPart &part, const bool *expected);

// Place `i` of the parts lined up with `expected` by arrival (one of the larger of the two
// lists) is judged wrong: a part judged otherwise than its line, or a line no part reached.
bool judged_wrong_at(const std::vector<TrackedPart> &parts, const std::vector<bool> &expected, std::size_t i);

class PartTracker
{
public:
    // Channel 1's state after frame `index`.
    void frame(long long index, bool present);
    // A tick has run the sequencer: `verdict` is "OK" or "NG" when it counted one, else nullptr.
    // The sequencer re-arms only at a tick that sees the channel clear, so a presence that drops
    // and comes back between two ticks stays the one part it was for the station.
    void tick(long long m, long long last_frame, const char *verdict);
    // The replay is over: a part whose presence dropped after the last tick has left.
    void finish();

    // In order of arrival.
    const std::vector<TrackedPart> &parts() const { return parts_; }
    long long unjudged() const;
    // Whether part `i` (an index into parts()) has left for good.
    bool closed(std::size_t i) const { return i < closed_; }
    // Parts that left for good since the last call, oldest first: a part's record is final once
    // it is here. Indices into parts().
    std::vector<std::size_t> take_closed();

private:
    void close_leaving();

    std::vector<TrackedPart> parts_;
    bool present_ = false;
    bool leaving_ = false;  // the last part's presence dropped; no tick has seen it clear yet
    int verdicts_ = 0;
    std::size_t told_ = 0;  // parts before this one were handed out by take_closed()
    std::size_t closed_ = 0;  // parts before this one have left for good
};
