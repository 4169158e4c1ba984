/*
 * Feeds the presence state and counted verdicts to the tracker, then drains its closed parts after
 * each tick and at the finish.
 */
#include "tools/replay/part_lines.h"

#include "cli/json_line.h"

void PartLines::frame_done(const Station &station, long long index)
{
    tracker_.frame(index, station.cycle_signals().cycle.state[1] == 1);
}

void PartLines::tick_done(const Station &, long long m, long long last_frame, const char *verdict)
{
    tracker_.tick(m, last_frame, verdict);
    print_closed();
}

void PartLines::finish()
{
    tracker_.finish();
    print_closed();
}

void PartLines::print_closed()
{
    for (const size_t i : tracker_.take_closed()) {
        const TrackedPart &p = tracker_.parts()[i];
        // Runs before the filter below, so a callback that counts its calls stays in step.
        const long long number = number_ ? number_(p) : static_cast<long long>(i + 1);
        // With only_ at 3, just i = 2 passes; 0 lets every unjudged part through.
        if (!p.unjudged() || (only_ > 0 && static_cast<long long>(i + 1) != only_))
            continue;
        JsonLine("unjudged")
            .integer("part", number)
            .integer("arrived", p.arrived)
            .integer("left", p.left)
            .write(out_);
    }
}
