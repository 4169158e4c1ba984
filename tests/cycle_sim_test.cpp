// The cycle re-run on recorded signals counts what the station counted: the station is driven
// frame by frame on the simulated line, with checking stopped and restarted and the check step
// and the filter switched off for a while, and its per-frame match flags and per-tick black
// counts are fed to simulate_cycle.
#include "support/station_fixture.h"

#include "core/master_file.h"
#include "core/cycle_sim.h"

#include <functional>
#include <vector>

namespace {

struct SimCase {
    const char *name;
    CycleSettings settings;
};

void PrintTo(const SimCase &c, std::ostream *os)
{
    *os << c.name;
}

// What the station did over the line, as simulate_cycle takes it.
struct Recorded {
    std::vector<CycleStep> steps;
    std::vector<std::uint8_t> match;
    std::vector<int> black;
    std::vector<CountedVerdict> counted;
    CycleState start;
};

class CycleSimTest : public StationTest, public ::testing::WithParamInterface<SimCase>
{
protected:
    // Drives the station over the line with the operator's usual actions, and `more(n)` before
    // frame n; a step's segment is `segment` as it stands when the step is taken.
    Recorded drive(const std::function<void(long long)> &more = {}, const std::uint32_t *segment = nullptr)
    {
        SimCamera camera(SimulatedLine({true, false, true}), SimCamera::Pacing::Driven);
        const long long frames = 3 * 195;
        Recorded r;
        r.start = station_cycle_state();
        bool fed = false;
        long long ticks = 0;
        const auto now = [&] { return segment ? *segment : 0u; };
        run_frames(camera, frames, [&](long long n) {
            if (n > 0) {
                r.steps.push_back({CycleStep::Frame, fed, now()});
                r.match.push_back(match_found == 1.0 ? 1 : 0);
            }
            if (n == frames)
                return;
            // The operator: checking on at the start, stopped and restarted while a part rests,
            // the check step and then the filter switched off for a few frames.
            if (n == 0 || n == 250 || n == 262)
                click(ui->Start);
            if (n == 400 || n == 412)
                click(ui->ischeck);
            if (n == 430 || n == 436)
                click(ui->radio_filter_2);
            if (more)
                more(n);
            fed = ui->radio_filter_2->isChecked() && ui->ischeck->isChecked();
            // 100 ms ticks at 30 frames a second, now and then two in a row.
            if (n % 3 == 0 || n % 41 == 0) {
                const int ok = ok_count, ng = ng_count;
                invoke("main1");
                if (ok_count != ok || ng_count != ng)
                    r.counted.push_back({ticks, ok_count != ok});
                invoke("update");
                r.steps.push_back({CycleStep::Tick, check_on == 1, now()});
                r.black.push_back(black_count);
                ++ticks;
            }
        });
        return r;
    }

    void SetUp() override
    {
        const CycleSettings &s = GetParam().settings;
        ConfigValues c = default_config();
        c[InputWait] = s.input_wait;
        c[OkHold] = s.ok_hold;
        c[NgHold] = s.ng_hold;
        c[StartThreshold] = s.start_threshold;
        write_file(QString::fromLatin1(master_file_name), format_master_text(c).toUtf8());
        ASSERT_TRUE(line_mask_picture(SimulatedLine(), 35).copy(default_master_region()).save(QStringLiteral("find.png")));
        StationTest::SetUp();
    }
};

TEST_P(CycleSimTest, CountsWhatTheStationCounts)
{
    const Recorded r = drive();
    ASSERT_GE(r.counted.size(), 2u);
    EXPECT_EQ(simulate_cycle(r.steps, r.start, GetParam().settings, r.match, r.black), r.counted);
    // And once more with the first two verdicts only.
    const std::vector<CountedVerdict> first = simulate_cycle(r.steps, r.start, GetParam().settings, r.match, r.black, 2);
    EXPECT_EQ(first, std::vector<CountedVerdict>(r.counted.begin(), r.counted.begin() + 2));
}

// The operator saves other holds while a part comes in: each step runs with the settings in
// force when it was taken.
TEST_P(CycleSimTest, CountsWhatTheStationCountsWithHoldsSavedMidway)
{
    const CycleSettings saved{90, 250, 120, GetParam().settings.start_threshold};
    std::uint32_t segment = 0;
    const Recorded r = drive([&](long long n) {
        if (n != 200)
            return;
        ui->wait_input->setValue(saved.input_wait);
        ui->wait_ok->setValue(saved.ok_hold);
        ui->wait_ng->setValue(saved.ng_hold);
        click(ui->config_save);
        segment = 1;
    }, &segment);
    ASSERT_GE(r.counted.size(), 2u);
    EXPECT_EQ(simulate_cycle(r.steps, r.start, {GetParam().settings, saved}, r.match, r.black), r.counted);
}

// The presence rule and the holds in frames at their boundaries, in the re-run alone: a tick
// that sees `black`, two frames fed with `match`, a tick that reads the channels.
TEST(CycleRerunRules, PresenceAndHoldsAtTheirBoundaries)
{
    struct Case {
        const char *name;
        CycleSettings settings;  // input_wait, ok_hold, ng_hold, start_threshold
        int black;
        bool match;
        std::vector<CountedVerdict> counted;
    };
    const std::vector<CountedVerdict> ok{{1, true}}, ng{{1, false}}, none;
    const Case cases[] = {
        {"input_wait 89 is two frames", {89, 19, 19, 100}, 3101, true, ok},
        {"input_wait 90 is three", {90, 19, 19, 100}, 3101, true, none},
        {"ok_hold 29 is two frames", {59, 29, 19, 100}, 3101, true, ok},
        {"ok_hold 30 is three", {59, 30, 19, 100}, 3101, true, none},
        {"ng_hold 29 is two frames", {59, 19, 29, 100}, 3101, false, ng},
        {"ng_hold 30 is three", {59, 19, 30, 100}, 3101, false, none},
        {"one black pixel beyond threshold + 3000 is present", {59, 19, 19, 100}, 3101, true, ok},
        {"threshold + 3000 is absent", {59, 19, 19, 100}, 3100, true, none},
    };
    const std::vector<CycleStep> steps = {
        {CycleStep::Tick, true}, {CycleStep::Frame, true}, {CycleStep::Frame, true}, {CycleStep::Tick, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> match(2, c.match ? 1 : 0);
        EXPECT_EQ(simulate_cycle(steps, CycleState{}, c.settings, match, {c.black, c.black}), c.counted);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CycleSimTest,
    ::testing::Values(SimCase{"defaults", {500, 100, 1000, 100}}, SimCase{"one_frame_holds", {10, 10, 10, 100}},
                      SimCase{"long_presence_short_ng", {1500, 400, 150, 100}},
                      SimCase{"low_threshold", {900, 50, 600, -1500}},
                      SimCase{"high_threshold", {240, 120, 300, 1200}}),
    [](const ::testing::TestParamInfo<SimCase> &info) { return std::string(info.param.name); });

} // namespace
