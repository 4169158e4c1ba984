// A stretch of time on the command line: one parser for --from and --to, and footage replayed
// from a moment with the station started afresh there.
#include "support/replay_run.h"
#include "support/station_fixture.h"

#include "cli/command_line.h"

namespace {

TEST(TimeOption, SecondsMinutesAndHoursWithFractionsOrARefusal)
{
    const struct {
        const char *text;
        long long ms;  // -1: refused
    } cases[] = {
        {"83", 83000},        {"83.25", 83250},     {"0.0006", 1},       {"01:23.5", 83500},
        {"1:02:03", 3723000}, {"100:00", 6000000},  {"00:00:00.999", 999}, {"1:60", -1},
        {"1:5", -1},          {"", -1},             {"1.", -1},          {".5", -1},
        {"-1", -1},           {"1:2:3:4", -1},      {"1e3", -1},         {"12:34 ", -1},
    };
    for (const auto &c : cases) {
        long long ms = -1;
        const bool read = parse_time_option(c.text, ms);
        EXPECT_EQ(read, c.ms >= 0) << '"' << c.text << '"';
        if (read) {
            EXPECT_EQ(ms, c.ms) << c.text;
        }
    }
}

TEST_F(StationTest, FootageFromAMomentReplaysAsIfTheStationStartedThereAndEndsAtTheSecond)
{
    teach_station();
    const long long per_part = LineTiming().frames_per_part();  // 195 frames, 6.5 s
    record_video(QStringLiteral("line.avi"), SimulatedLine(), 4 * per_part);
    const Replay whole = run_replay({QStringLiteral("--show-teach"), QStringLiteral("off"), QStringLiteral("line.avi")});
    ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
    ASSERT_EQ(whole.verdicts.size(), 4u);

    // From the empty belt after the first part to that after the third: the second and third
    // parts, judged at the same frames and times.
    const Replay part = run_replay({QStringLiteral("--show-teach"), QStringLiteral("off"), QStringLiteral("--from"),
                                    QStringLiteral("00:06.2"), QStringLiteral("--to"), QStringLiteral("19.6"),
                                    QStringLiteral("line.avi")});
    ASSERT_EQ(part.status, 0) << part.err.toStdString();
    EXPECT_EQ(part.verdicts, std::vector<Verdict>(whole.verdicts.begin() + 1, whole.verdicts.begin() + 3));
    EXPECT_EQ(part.summary.value(QStringLiteral("ok")).toInt() + part.summary.value(QStringLiteral("ng")).toInt(), 2);

    EXPECT_EQ(run_replay({QStringLiteral("--from"), QStringLiteral("1:75"), QStringLiteral("line.avi")}, QString(), false)
                  .status,
              2);
    EXPECT_EQ(run_replay({QStringLiteral("--part"), QStringLiteral("2"), QStringLiteral("line.avi")}, QString(), false)
                  .status,
              2);
}

} // namespace
