// The parts of a replay as the presence channel and the counted verdicts give them.
#include "core/part_tracker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Frames and ticks in order: 'P' a frame after which channel 1 is set, '.' one after which it
// is clear, 't' a tick that counts nothing, 'O' / 'N' one that counts OK / NG. The parts as
// "arrived-left:verdict", left "?" while present, verdict "-" when none; then the unjudged.
struct Case {
    const char *name;
    const char *script;
    const char *parts;
    long long unjudged;
};

std::string run(const char *script, PartTracker &tracker, std::string &closed)
{
    long long frame = -1, m = 0;
    for (const char *c = script; *c; ++c) {
        if (*c == 'P' || *c == '.')
            tracker.frame(++frame, *c == 'P');
        else
            tracker.tick(++m, frame, *c == 'O' ? "OK" : *c == 'N' ? "NG" : nullptr);
        for (const std::size_t i : tracker.take_closed())
            closed += std::to_string(i) + "@" + std::to_string(frame) + " ";
    }
    tracker.finish();
    for (const std::size_t i : tracker.take_closed())
        closed += std::to_string(i) + "@end ";
    std::string parts;
    for (const TrackedPart &p : tracker.parts())
        parts += (parts.empty() ? "" : " ") + std::to_string(p.arrived) + "-"
               + (p.left < 0 ? std::string("?") : std::to_string(p.left)) + ":"
               + (p.verdict < 0 ? "-" : p.verdict == 1 ? "OK" : "NG");
    return parts;
}

class PartTrackerTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(PartTrackerTest, FollowsThePresenceChannelAndTheVerdicts)
{
    const Case &c = GetParam();
    PartTracker tracker;
    std::string closed;
    EXPECT_EQ(run(c.script, tracker, closed), c.parts);
    EXPECT_EQ(tracker.unjudged(), c.unjudged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PartTrackerTest,
    ::testing::Values(
        Case{"judged", "..PtPOP..t", "2-5:OK", 0},
        Case{"unjudged between two judged", "PtNP.t.PPt..tPO.t", "0-2:NG 4-6:- 8-9:OK", 1},
        // One frame without the part, seen by no tick: the station never re-armed, so a verdict
        // after it is the same part's.
        Case{"a drop no tick saw", "PtP.PtPNP.t", "0-6:NG", 0},
        Case{"a drop a tick saw is a new part", "PtP.tPtPN.t", "0-2:- 3-5:NG", 1},
        Case{"still present at the end is not unjudged", "..tPPtP", "2-?:-", 0},
        Case{"left after the last tick", "tPPt..", "0-2:-", 1},
        Case{"a verdict of a part it was not shown arriving", "tO.t", "-1-0:OK", 0}),
    [](const ::testing::TestParamInfo<Case> &info) {
        std::string name = info.param.name;
        for (char &ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// A part's record is handed out once it is final: at the tick that sees it gone, or at the end.
TEST(PartTracker, HandsOutEachPartOnceItHasLeftForGood)
{
    PartTracker tracker;
    std::string closed;
    // The first part's drop at frame 2 comes back unseen by a tick; its drop at 5 is seen by
    // the next. The second leaves after the last tick.
    EXPECT_EQ(run("PPt..P.tPtP.", tracker, closed), "0-5:- 6-8:-");
    EXPECT_EQ(closed, "0@5 1@end ");
}

} // namespace
