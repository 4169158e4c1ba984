// A stretch of time on the command line: one parser for --from and --to, and footage replayed
// from a moment with the station started afresh there.
#include "support/replay_run.h"
#include "support/station_fixture.h"

#include "cli/command_line.h"
#include "tools/replay/footage.h"
#include "tools/session/lossless_video.h"
#include "tools/session/session_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <opencv2/videoio.hpp>

#include <unistd.h>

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

    // Images damaged before the moment are never decoded: the frames before it are passed by a
    // seek, and the verdicts after it are those of the clean footage.
    record_images(QStringLiteral("clean"), SimulatedLine(), 2 * per_part);
    ASSERT_TRUE(QDir().mkpath(QStringLiteral("damaged")));
    for (const QString &name : QDir(QStringLiteral("clean")).entryList(QDir::Files))
        ASSERT_TRUE(QFile::copy(QStringLiteral("clean/") + name, QStringLiteral("damaged/") + name));
    for (const char *name : {"damaged/frame_0010.png", "damaged/frame_0150.png"})
        ASSERT_EQ(::truncate(name, 100), 0);
    const QStringList from = {QStringLiteral("--show-teach"), QStringLiteral("off"), QStringLiteral("--from"),
                              QStringLiteral("6.2")};
    const Replay clean = run_replay(from + QStringList{QStringLiteral("clean")});
    const Replay damaged = run_replay(from + QStringList{QStringLiteral("damaged")});
    ASSERT_EQ(damaged.status, 0) << damaged.err.toStdString();
    ASSERT_EQ(clean.verdicts.size(), 1u) << clean.out.toStdString();
    EXPECT_EQ(damaged.verdicts, clean.verdicts);
    EXPECT_EQ(damaged.verdicts[0], whole.verdicts[1]);
    EXPECT_EQ(damaged.summary.value(QStringLiteral("bad_frames")).toInt(), 0);
    EXPECT_EQ(damaged.summary.value(QStringLiteral("frames")).toInt(), 2 * per_part);
    EXPECT_FALSE(damaged.err.contains("does not decode")) << damaged.err.toStdString();

    EXPECT_EQ(run_replay({QStringLiteral("--from"), QStringLiteral("1:75"), QStringLiteral("line.avi")}, QString(), false)
                  .status,
              2);
    EXPECT_EQ(run_replay({QStringLiteral("--part"), QStringLiteral("2"), QStringLiteral("line.avi")}, QString(), false)
                  .status,
              2);
}

// Frame `at` of the footage at `path` and the one after it, read one by one from the start, or
// after a seek when `seek`; `sought` tells whether the seek moved.
struct Landed {
    long long index = -1, next_index = -1;
    cv::Mat frame, next;
    bool sought = false;
};

Landed land(const std::string &path, long long at, bool seek)
{
    Landed l;
    Footage footage;
    std::string error;
    EXPECT_TRUE(footage.open(path, error)) << error;
    if (seek)
        l.sought = footage.seek(at);
    cv::Mat frame;
    long long index = -1;
    while (index < at && footage.next(frame, index)) {
    }
    l.index = index;
    l.frame = frame.clone();
    if (footage.next(frame, l.next_index))
        l.next = frame.clone();
    return l;
}

bool same_pixels(const cv::Mat &a, const cv::Mat &b)
{
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(FootageSeek, LandsOnTheFrameThatDecodingGivesAndSeeksOnlyWhereThatIsExact)
{
    const SimulatedLine line({true, false});
    const long long frames = 90, at = 61;
    record_images(QStringLiteral("images"), line, frames);
    record_video(QStringLiteral("jpeg.avi"), line, frames);  // every frame a picture of its own
    // The recording's own lossless codec.
    LibAvVideoWriter lossless;
    std::string error;
    ASSERT_TRUE(lossless.open("lossless.mkv", cv::Size(SimulatedLine::width, SimulatedLine::height), 30.0,
                              lossless_codec_for(cv::Size(SimulatedLine::width, SimulatedLine::height)), error))
        << error;
    // MPEG-4 with a key frame every twelve: a frame between them needs the ones before it.
    cv::VideoWriter grouped("grouped.avi", cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'), 30.0,
                            cv::Size(SimulatedLine::width, SimulatedLine::height));
    ASSERT_TRUE(grouped.isOpened());
    cv::Mat frame;
    for (long long k = 0; k < frames; ++k) {
        line.render(k, frame);
        ASSERT_TRUE(lossless.write(frame, error)) << error;
        grouped.write(frame);
    }
    ASSERT_TRUE(lossless.close(error)) << error;
    grouped.release();
    // Cut short as a killed recorder leaves it, without the index at its end: its packets tell
    // that a seek would be exact, but the reader may land elsewhere without the index, and then
    // the frame landed on is not taken.
    ASSERT_TRUE(QFile::copy(QStringLiteral("lossless.mkv"), QStringLiteral("cut.mkv")));
    ASSERT_EQ(::truncate("cut.mkv", QFileInfo(QStringLiteral("lossless.mkv")).size() * 4 / 5), 0);

    struct Case {
        const char *path;
        int seeks;  // 1 it seeks, 0 it decodes, -1 either
    };
    for (const Case c : {Case{"images", 1}, Case{"jpeg.avi", 1}, Case{"lossless.mkv", 1}, Case{"cut.mkv", -1},
                         Case{"grouped.avi", 0}}) {
        SCOPED_TRACE(c.path);
        const Landed read = land(c.path, at, false), sought = land(c.path, at, true);
        if (c.seeks >= 0) {
            EXPECT_EQ(sought.sought, c.seeks == 1);
        }
        ASSERT_EQ(read.index, at);
        ASSERT_EQ(sought.index, at);
        EXPECT_TRUE(same_pixels(sought.frame, read.frame));
        ASSERT_EQ(sought.next_index, at + 1);
        EXPECT_TRUE(same_pixels(sought.next, read.next));
    }
}

} // namespace
