#include "core/part_tracker.h"

#include <cstring>

void PartTracker::frame(long long index, bool present)
{
    if (present && !present_) {
        if (leaving_) {
            // Back before any tick saw it gone: the station never re-armed.
            leaving_ = false;
            parts_.back().left = -1;
        } else {
            TrackedPart part;
            part.arrived = index;
            parts_.push_back(part);
        }
    } else if (!present && present_) {
        parts_.back().left = index;
        leaving_ = true;
    }
    present_ = present;
}

void PartTracker::tick(long long m, long long last_frame, const char *verdict)
{
    if (verdict) {
        // The sequencer counts only while channel 1 is set; a verdict without a part is one
        // whose arrival this tracker was not shown.
        if (parts_.empty() || (parts_.back().left >= 0 && !present_)) {
            close_leaving();
            TrackedPart part;
            part.arrived = last_frame;
            parts_.push_back(part);
            present_ = true;
        }
        TrackedPart &part = parts_.back();
        part.verdict = std::strcmp(verdict, "OK") == 0 ? 1 : 0;
        part.verdict_frame = last_frame;
        part.verdict_tick = m;
        part.verdict_index = verdicts_++;
    }
    if (!present_)
        close_leaving();
}

void PartTracker::finish()
{
    close_leaving();
}

void PartTracker::close_leaving()
{
    leaving_ = false;
    // Every part before the present one has left for good, and so has the last when clear.
    const std::size_t open = present_ ? 1 : 0;
    closed_ = parts_.size() >= open ? parts_.size() - open : 0;
}

long long PartTracker::unjudged() const
{
    long long n = 0;
    for (const TrackedPart &p : parts_)
        n += p.unjudged() ? 1 : 0;
    return n;
}

std::vector<std::size_t> PartTracker::take_closed()
{
    std::vector<std::size_t> closed;
    for (; told_ < closed_; ++told_)
        closed.push_back(told_);
    return closed;
}

bool judged_otherwise(const TrackedPart &part, const bool *expected)
{
    if (!expected)
        return part.judged();
    return !part.judged() || *expected != (part.verdict == 1);
}

bool judged_wrong_at(const std::vector<TrackedPart> &parts, const std::vector<bool> &expected, std::size_t i)
{
    if (i >= parts.size())
        return i < expected.size();
    const bool expect = i < expected.size() && expected[i];
    return judged_otherwise(parts[i], i < expected.size() ? &expect : nullptr);
}
