// The replay of a segmented session: a session recorded by the station with checkpoints taken
// at every re-arm, cut into segments, replays every kept segment from its checkpoint to the
// verdicts the station counted live, at the same frames; deleted segments are gaps, a segment
// whose frames were replaced is named, the segment being written at a crash replays as far as
// it was written, and one part or a stretch of time replays alone.
#include "support/recorder_fixture.h"
#include "support/replay_run.h"
#include "support/station_fixture.h"
#include "support/tune_run.h"
#include "support/tune_run.h"

#include "core/master_file.h"
#include "core/segment_format.h"
#include "tools/session/session_recorder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <map>
#include <chrono>
#include <climits>
#include <thread>

namespace {

void copy_tree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

QString segment(const QString &session, long long number)
{
    return session + QStringLiteral("/segments/") + segment_folder_name(number);
}

class SegmentReplayTest : public StationTest
{
protected:
    void SetUp() override
    {
        write_short_hold_configuration();
        ASSERT_TRUE(save_taught_master_png(line_camera.line(), 20));
        StationTest::SetUp();
        segmented = QDir::current().absoluteFilePath(QStringLiteral("session"));
        QDir().mkpath(segmented);
        const SegmentPlan segments = plan();
        ASSERT_NO_FATAL_FAILURE(attach_recorder(*window, line_camera, segmented, &segments, recorder, recording));
        record();
    }

    void TearDown() override
    {
        if (recorder)
            recorder->close();
        StationTest::TearDown();
    }

    virtual SegmentPlan plan() const { return SegmentPlan{}; }
    int frame_pause_ms = 0;  // at least this long a frame, on the recorder's clock

    // Eight parts with a tick every third frame, checking from frame 6 on; the camera closed
    // once the eighth is judged, before it leaves.
    void record()
    {
        const long long last = 7 * 50 + 25;
        line_camera.before_frame = [this, last](long long n) {
            while (recorder->writer().queued_frames() > 4)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(frame_pause_ms));
            if (n % 3 == 0) {
                const int ok = ok_count, ng = ng_count;
                QMetaObject::invokeMethod(main1_timer, "timeout", Qt::DirectConnection);
                if (ok_count != ok || ng_count != ng)
                    live.push_back({ok_count != ok ? "OK" : "NG", recorder->frames_read() - 1, 0});
                QMetaObject::invokeMethod(update_timer, "timeout", Qt::DirectConnection);
            }
            if (n == 6) {
                click(ui->is_teaching);
                click(ui->Start);
            }
            if (n == last)
                click(ui->Open_camera);
        };
        click(ui->Open_camera);
        recorder->close();
    }

    long long segment_count() const
    {
        return QDir(segmented + QStringLiteral("/segments")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    }

    // The live verdicts at frames from..to.
    std::vector<Verdict> live_between(long long from, long long to) const
    {
        std::vector<Verdict> kept;
        for (const Verdict &v : live)
            if (v.frame >= from && v.frame <= to)
                kept.push_back(v);
        return kept;
    }

    static std::vector<Verdict> without_ticks(std::vector<Verdict> verdicts)
    {
        for (Verdict &v : verdicts)
            v.tick = 0;
        return verdicts;
    }

    SegmentInfo info_of(long long number) const
    {
        SegmentInfo info;
        std::string error;
        EXPECT_TRUE(parse_segment_info(read_file(segment(segmented, number) + QStringLiteral("/segment.json")), info, error))
            << error;
        return info;
    }

    QString segmented;
    SimCamera line_camera{SimulatedLine({true, true, false}, LineTiming{5, 30, 5, 10}), SimCamera::Pacing::Driven};
    std::unique_ptr<SessionRecorder> recorder;
    std::unique_ptr<RecordingCamera> recording;
    std::vector<Verdict> live;
};

TEST_F(SegmentReplayTest, EveryKeptSegmentReplaysToTheLiveVerdictsAndAGapIsALineOfItsOwn)
{
    ASSERT_GE(segment_count(), 6);
    ASSERT_GE(live.size(), 7u);
    const Replay whole = run_replay({segmented});
    ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
    EXPECT_EQ(without_ticks(whole.verdicts), live);
    EXPECT_TRUE(whole.summary.value(QStringLiteral("exact")).toBool()) << whole.out.toStdString();
    EXPECT_EQ(whole.summary.value(QStringLiteral("segments")).toInt(), segment_count());
    EXPECT_TRUE(whole.gaps.empty());

    // Segments 3 and 4 deleted (half of 4 left, as a kill mid-deletion leaves it): one gap, and
    // every other verdict as it was.
    const QString ring = QDir::current().absoluteFilePath(QStringLiteral("ring"));
    copy_tree(segmented, ring);
    const SegmentInfo third = info_of(3), fourth = info_of(4);
    ASSERT_TRUE(QDir(segment(ring, 3)).removeRecursively());
    ASSERT_TRUE(QFile::remove(segment(ring, 4) + QStringLiteral("/segment.json")));
    ASSERT_TRUE(QFile::remove(segment(ring, 4) + QStringLiteral("/frames.mkv")));
    const Replay gapped = run_replay({ring});
    ASSERT_EQ(gapped.status, 0) << gapped.err.toStdString();
    ASSERT_EQ(gapped.gaps.size(), 1u) << gapped.out.toStdString();
    EXPECT_EQ(gapped.gaps[0].value(QStringLiteral("from_frame")).toInt(), third.first_frame);
    EXPECT_EQ(gapped.gaps[0].value(QStringLiteral("to_frame")).toInt(), fourth.last_frame);
    std::vector<Verdict> kept = live_between(0, third.first_frame - 1);
    for (const Verdict &v : live_between(fourth.last_frame + 1, LLONG_MAX))
        kept.push_back(v);
    EXPECT_EQ(without_ticks(gapped.verdicts), kept);
    EXPECT_TRUE(gapped.summary.value(QStringLiteral("exact")).toBool());

    // The page of the kept pieces: a card for each verdict told.
    const Replay page = run_replay({QStringLiteral("--report"), QStringLiteral("page"), ring});
    ASSERT_EQ(page.status, 0) << page.err.toStdString();
    const QByteArray html = read_file(QStringLiteral("page/index.html"));
    EXPECT_EQ(html.count("data-verdict=\"OK\"") + html.count("data-verdict=\"NG\""), int(kept.size()));
    // Each card names its part by the session's number, which the parts after the gap keep.
    std::map<long long, long long> number_at;
    for (long long n = 1; n <= segment_count(); ++n)
        for (const SegmentPart &p : info_of(n).parts)
            if (!p.verdict.isEmpty())
                number_at[p.verdict_frame] = p.number;
    QStringList session_numbers, card_numbers;
    for (const Verdict &v : kept)
        session_numbers << QString::number(number_at[v.frame]);
    QRegularExpressionMatchIterator named = QRegularExpression(QStringLiteral("part ([0-9]+) by arrival")).globalMatch(QString::fromUtf8(html));
    while (named.hasNext())
        card_numbers << named.next().captured(1);
    EXPECT_EQ(card_numbers, session_numbers);
    // Over the deleted segments (the "not kept" lane) the black count and its limit draw
    // nothing: the line breaks there and starts again after them.
    const QString page_text = QString::fromUtf8(html);
    const QRegularExpressionMatch gap_rect =
        QRegularExpression(QStringLiteral("<rect class=\"skipped\" x=\"([0-9.]+)\" y=\"[0-9.]+\" width=\"([0-9.]+)\""))
            .match(page_text);
    ASSERT_TRUE(gap_rect.hasMatch());
    const double gap_x = gap_rect.captured(1).toDouble(), gap_w = gap_rect.captured(2).toDouble();
    for (const char *trace : {"black", "limit"}) {
        SCOPED_TRACE(trace);
        const QRegularExpressionMatch path =
            QRegularExpression(QStringLiteral("<path class=\"%1\"[^>]* d=\"([^\"]*)\"").arg(QLatin1String(trace)))
                .match(page_text);
        ASSERT_TRUE(path.hasMatch());
        QRegularExpressionMatchIterator points =
            QRegularExpression(QStringLiteral("[MLH](-?[0-9.]+)")).globalMatch(path.captured(1));
        int drawn = 0;
        while (points.hasNext()) {
            const double x = points.next().captured(1).toDouble();
            ++drawn;
            EXPECT_FALSE(x > gap_x + 0.1 * gap_w && x < gap_x + 0.9 * gap_w) << x << " in the gap " << gap_x << "+" << gap_w;
        }
        EXPECT_GT(drawn, 4);
    }
    EXPECT_GE(QRegularExpression(QStringLiteral("<path class=\"black\"[^>]* d=\"([^\"]*)\""))
                  .match(page_text)
                  .captured(1)
                  .count(QLatin1Char('M')),
              2);

    // --expect names every part of the session; the kept ones are held to their own lines, by
    // the session's numbers, and those in the gap to nothing.
    QByteArray expected;
    for (const Verdict &v : live)
        expected += QByteArray::fromStdString(v.verdict) + '\n';
    write_file(QStringLiteral("expected.txt"), expected);
    const Replay right = run_replay({QStringLiteral("--expect"), QStringLiteral("expected.txt"), ring});
    EXPECT_EQ(right.status, 0) << right.out.toStdString();
    EXPECT_TRUE(right.wrong.empty()) << right.out.toStdString();
    expected.chop(3);
    expected += live.back().verdict == "OK" ? "NG\n" : "OK\n";
    write_file(QStringLiteral("expected.txt"), expected);
    const Replay last_wrong = run_replay({QStringLiteral("--expect"), QStringLiteral("expected.txt"), ring});
    EXPECT_EQ(last_wrong.status, 1) << last_wrong.out.toStdString();
    ASSERT_EQ(last_wrong.wrong.size(), 1u) << last_wrong.out.toStdString();
    EXPECT_EQ(last_wrong.wrong[0].value(QStringLiteral("part")).toInt(), int(live.size()));
    // The time the station took for each frame, as for one file.
    EXPECT_GT(right.summary.value(QStringLiteral("ms_per_frame")).toObject().value(QStringLiteral("max")).toDouble(), 0.0);
}

TEST_F(SegmentReplayTest, ASegmentWhoseFramesWereReplacedIsNamedAndNotExact)
{
    // Another segment's video, of the same frame size, in place of segment 2's.
    const QString frames = segment(segmented, 2) + QStringLiteral("/frames.mkv");
    ASSERT_TRUE(QFile::remove(frames));
    ASSERT_TRUE(QFile::copy(segment(segmented, 5) + QStringLiteral("/frames.mkv"), frames));
    const Replay r = run_replay({segmented});
    EXPECT_NE(r.err.indexOf("segment 000002: its frames are not the ones recorded"), -1) << r.err.toStdString();
    EXPECT_FALSE(r.summary.value(QStringLiteral("exact")).toBool());
    ASSERT_GE(r.segments.size(), 2u);
    EXPECT_FALSE(r.segments[1].value(QStringLiteral("exact")).toBool());
    EXPECT_TRUE(r.segments[0].value(QStringLiteral("exact")).toBool());
}

TEST_F(SegmentReplayTest, TheSegmentBeingWrittenAtACrashReplaysAsFarAsItWasWritten)
{
    const long long newest = segment_count();
    const SegmentInfo info = info_of(newest);
    ASSERT_TRUE(QFile::remove(segment(segmented, newest) + QStringLiteral("/segment.json")));
    // Its events cut in the middle of a line, after the first verdict in it.
    const QString events = segment(segmented, newest) + QStringLiteral("/events.jsonl");
    QByteArray text = read_file(events);
    const int counted = text.indexOf("\"counted\"");
    ASSERT_GE(counted, 0) << "no verdict in the newest segment";
    const int cut_at = text.indexOf('\n', text.indexOf('\n', counted) + 1) + 20;
    write_file(events, text.left(cut_at));

    const Replay r = run_replay({segmented});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    ASSERT_FALSE(r.segments.empty());
    EXPECT_TRUE(r.segments.back().value(QStringLiteral("cut")).toBool()) << r.out.toStdString();
    EXPECT_TRUE(r.summary.value(QStringLiteral("exact")).toBool()) << r.out.toStdString();
    EXPECT_EQ(without_ticks(r.verdicts), live_between(0, r.segments.back().value(QStringLiteral("last_frame")).toInt()));
    EXPECT_GT(r.verdicts.size(), live_between(0, info.first_frame - 1).size());
}

TEST_F(SegmentReplayTest, OnePartOrAStretchOfTimeReplaysAloneFromTheCheckpointBeforeIt)
{
    // Part 5 by arrival, as the segments number the session's parts.
    SegmentPart fifth;
    for (long long n = 1; n <= segment_count(); ++n)
        for (const SegmentPart &p : info_of(n).parts)
            if (p.number == 5 && p.arrived >= 0)
                fifth = p;
    ASSERT_EQ(fifth.number, 5);
    ASSERT_FALSE(fifth.verdict.isEmpty());
    const Replay part = run_replay({QStringLiteral("--part"), QStringLiteral("5"), segmented});
    ASSERT_EQ(part.status, 0) << part.err.toStdString();
    ASSERT_EQ(part.verdicts.size(), 1u) << part.out.toStdString();
    EXPECT_EQ(part.verdicts[0].frame, fifth.verdict_frame);
    EXPECT_EQ(part.verdicts[0].verdict, fifth.verdict.toStdString());
    EXPECT_EQ(without_ticks(part.verdicts), live_between(fifth.arrived, fifth.left));
    EXPECT_EQ(run_replay({QStringLiteral("--part"), QStringLiteral("99"), segmented}).status, 3);

    // A stretch that begins mid-session, between two checkpoints: the live verdicts told at
    // times within it, as the whole replay tells their times.
    const Replay whole = run_replay({segmented});
    ASSERT_GE(whole.verdicts.size(), 7u);
    const double from = (whole.verdicts[2].tick + whole.verdicts[3].tick) / 20.0;
    const double to = (whole.verdicts[5].tick + whole.verdicts[6].tick) / 20.0;
    const Replay stretch = run_replay(
        {QStringLiteral("--from"), QString::number(from, 'f', 3), QStringLiteral("--to"), QString::number(to, 'f', 3), segmented});
    ASSERT_EQ(stretch.status, 0) << stretch.err.toStdString();
    EXPECT_EQ(stretch.verdicts, std::vector<Verdict>(whole.verdicts.begin() + 3, whole.verdicts.begin() + 6))
        << stretch.out.toStdString();
    EXPECT_TRUE(stretch.summary.value(QStringLiteral("exact")).toBool());
}

TEST_F(SegmentReplayTest, UnjudgedLinesNameTheSessionsPartsAsTheWrongLinesDo)
{
    // An NG hold longer than a part: the NG parts leave unjudged. Segments 3 and 4 deleted, so
    // that the replay's own count of parts runs behind the session's.
    const QString ring = QDir::current().absoluteFilePath(QStringLiteral("ring"));
    copy_tree(segmented, ring);
    ASSERT_TRUE(QDir(segment(ring, 3)).removeRecursively());
    ASSERT_TRUE(QDir(segment(ring, 4)).removeRecursively());
    // The NG parts that arrived in a kept segment, by the session's numbers.
    std::vector<long long> ng_kept;
    for (long long n = 1; n <= segment_count(); ++n)
        for (const SegmentPart &p : info_of(n).parts)
            if (n != 3 && n != 4 && p.arrived >= 0 && p.verdict == QLatin1String("NG"))
                ng_kept.push_back(p.number);
    ASSERT_FALSE(ng_kept.empty());
    QByteArray expected;
    for (const Verdict &v : live)
        expected += QByteArray::fromStdString(v.verdict) + '\n';
    write_file(QStringLiteral("expected.txt"), expected);
    const QStringList held = {QStringLiteral("--set"), QStringLiteral("ng_hold=5000"), QStringLiteral("--expect"),
                              QStringLiteral("expected.txt")};
    struct Case {
        const char *name;
        QStringList args;
        std::vector<long long> numbers;  // of the unjudged parts
    };
    const long long last_ng = ng_kept.back();
    for (const Case &c : {Case{"the kept segments", held + QStringList{ring}, ng_kept},
                          Case{"one part", held + QStringList{QStringLiteral("--part"), QString::number(last_ng), ring},
                               {last_ng}}}) {
        SCOPED_TRACE(c.name);
        const Replay r = run_replay(c.args);
        ASSERT_EQ(r.status, 1) << r.err.toStdString() << r.out.toStdString();
        ASSERT_EQ(r.unjudged.size(), c.numbers.size()) << r.out.toStdString();
        ASSERT_EQ(r.wrong.size(), c.numbers.size()) << r.out.toStdString();
        for (size_t k = 0; k < c.numbers.size(); ++k) {
            EXPECT_EQ(r.unjudged[k].value(QStringLiteral("part")).toInt(), c.numbers[k]) << r.out.toStdString();
            EXPECT_EQ(r.wrong[k].value(QStringLiteral("part")).toInt(), c.numbers[k]);
            EXPECT_EQ(r.unjudged[k].value(QStringLiteral("arrived")).toInt(), r.wrong[k].value(QStringLiteral("arrived")).toInt());
        }
    }
}

// Segments begun every 150 ms of the recorder's clock as well, with a part and its gap taking
// 200 ms at least (4 ms a frame): every part runs on from one segment into the next.
class IntervalSegmentReplayTest : public SegmentReplayTest
{
protected:
    IntervalSegmentReplayTest() { frame_pause_ms = 4; }

    SegmentPlan plan() const override
    {
        SegmentPlan p;
        p.interval_ms = 150;
        return p;
    }
};

TEST_F(IntervalSegmentReplayTest, APartThatRunsOnIntoTheNextSegmentReplaysAcrossBoth)
{
    const Replay whole = run_replay({segmented});
    ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
    EXPECT_EQ(without_ticks(whole.verdicts), live);
    EXPECT_TRUE(whole.summary.value(QStringLiteral("exact")).toBool()) << whole.out.toStdString();

    // A judged part that lies in two segments or more (its verdict in either).
    std::map<long long, int> segments_of;
    std::map<long long, SegmentPart> judged;
    for (long long n = 1; n <= segment_count(); ++n)
        for (const SegmentPart &p : info_of(n).parts) {
            ++segments_of[p.number];
            if (!p.verdict.isEmpty())
                judged[p.number] = p;
        }
    SegmentPart split;
    for (const auto &[number, p] : judged)
        if (segments_of[number] >= 2 && split.number == 0)
            split = p;
    ASSERT_GT(split.number, 0) << "no part ran on into the next segment";
    const Replay part = run_replay({QStringLiteral("--part"), QString::number(split.number), segmented});
    ASSERT_EQ(part.status, 0) << part.err.toStdString();
    ASSERT_EQ(part.verdicts.size(), 1u) << part.out.toStdString();
    EXPECT_EQ(part.verdicts[0].frame, split.verdict_frame);
    EXPECT_GE(part.segments.size(), 2u);
}

// --tune on a segmented session, its windows checked by replays of the same segments with --set
// at their ends and one step beyond: the ends keep the verdicts the replay tells, the steps
// beyond lose them.
class SegmentTuneTest : public IntervalSegmentReplayTest
{
protected:
    // Sets whether some window of `settings` stops short of both ends of its range.
    static void check_windows(const QStringList &options, const std::vector<std::string> &settings, bool &short_of_both)
    {
        const ToolRun tuned = run_tool(QStringList{QStringLiteral("--tune")} + options);
        ASSERT_EQ(tuned.status, 0) << tuned.err.toStdString();
        const std::string verdicts = tuned.verdicts();
        ASSERT_FALSE(verdicts.empty());
        EXPECT_EQ(run_tool(options).verdicts(), verdicts);
        const std::map<std::string, QJsonObject> windows = windows_of(tuned);
        ASSERT_EQ(windows.size(), 12u);
        bool reaches_an_end = false;
        const std::vector<WindowCheck> checks = window_checks(windows, settings, 70 * 70, reaches_an_end, short_of_both);
        std::vector<Job> jobs;
        for (const WindowCheck &c : checks)
            jobs.push_back({QStringList{QStringLiteral("--set"), QStringLiteral("%1=%2").arg(QString::fromStdString(c.setting)).arg(c.value)}
                                + options,
                            QString()});
        expect_checks_hold(checks, run_tools_single_threaded(jobs), verdicts);
    }

    void edit_checkpoint(const QString &session, long long number, const QString &group, const QString &key, int value)
    {
        const QString path = segment(session, number) + QStringLiteral("/checkpoint.json");
        QJsonObject o = QJsonDocument::fromJson(read_file(path)).object();
        QJsonObject inner = o.value(group).toObject();
        inner.insert(key, value);
        o.insert(group, inner);
        write_file(path, QJsonDocument(o).toJson());
    }
};

// A gap that ends while a part is under the camera: a value's cycle runs on across the segments
// before it and starts again from the checkpoint after it, as --set has it there. A checkpoint
// that disagrees with the replay that runs into it, or a value that stands otherwise after the
// gap than where the replay began, stops the tune with status 5.
TEST_F(SegmentTuneTest, WindowsOverKeptSegmentsWithAGapHoldAtTheirEndsAndEndOneStepBeyond)
{
    // The first segment begun at an interval while a part was present, and the one before it
    // deleted.
    long long after_gap = 0;
    for (long long n = 4; n <= segment_count() && after_gap == 0; ++n) {
        const SegmentInfo info = info_of(n);
        if (info.start == SegmentStart::Interval && !info.parts.empty() && info.parts.front().arrived < 0)
            after_gap = n;
    }
    ASSERT_GT(after_gap, 0) << "no part ran on into an interval's segment";
    const QString ring = QDir::current().absoluteFilePath(QStringLiteral("ring"));
    copy_tree(segmented, ring);
    ASSERT_TRUE(QDir(segment(ring, after_gap - 1)).removeRecursively());
    bool short_of_both = false;
    ASSERT_NO_FATAL_FAILURE(check_windows({ring}, {"ok_hold", "filter_val1"}, short_of_both));
    EXPECT_TRUE(short_of_both);

    edit_checkpoint(ring, 2, QStringLiteral("cycle"), QStringLiteral("black_count"), 12345);
    const ToolRun differs = run_tool({QStringLiteral("--tune"), ring});
    EXPECT_EQ(differs.status, 5);
    EXPECT_TRUE(differs.err.contains("segment 000002's checkpoint holds another cycle.black_count")) << differs.err.toStdString();
    EXPECT_TRUE(differs.events("window").empty());
    write_file(segment(ring, 2) + QStringLiteral("/checkpoint.json"),
               read_file(segment(segmented, 2) + QStringLiteral("/checkpoint.json")));
    edit_checkpoint(ring, after_gap, QStringLiteral("values"), QStringLiteral("ok_hold"), 70);
    const ToolRun moved = run_tool({QStringLiteral("--tune"), ring});
    EXPECT_EQ(moved.status, 5);
    EXPECT_TRUE(moved.err.contains("begins after missing footage with ok_hold at 70 where the replay began with 50"))
        << moved.err.toStdString();
}

// A part alone, and a stretch that begins just before a verdict (a value that judges that part
// sooner has its verdict fall before the stretch, untold): the windows of what those replays tell.
TEST_F(SegmentTuneTest, WindowsOfAPartOrAStretchAreThoseOfItsReplays)
{
    bool short_of_both = false;
    ASSERT_NO_FATAL_FAILURE(check_windows({QStringLiteral("--part"), QString::number(live.size()), segmented}, {"ng_hold"}, short_of_both));
    const std::vector<QJsonObject> verdicts = run_tool({segmented}).events("verdict");
    ASSERT_GE(verdicts.size(), 5u);
    const double from = verdicts[2].value(QStringLiteral("time")).toDouble() - 0.001;
    const double to = verdicts[4].value(QStringLiteral("time")).toDouble() + 0.001;
    ASSERT_NO_FATAL_FAILURE(check_windows({QStringLiteral("--from"), QString::number(from, 'f', 3), QStringLiteral("--to"),
                                           QString::number(to, 'f', 3), segmented},
                                          {"ng_hold"}, short_of_both));
}

// --tune with --expect, which lists every part of the session, on a session whose segments 3 and
// 4 (a part each) are deleted: the windows keep the kept parts' lines by the session's numbers, as
// the wrong lines hold them, and the deleted parts' lines to nothing.
TEST_F(SegmentReplayTest, TuneWithExpectHoldsThePartsToTheirOwnLines)
{
    const QString ring = QDir::current().absoluteFilePath(QStringLiteral("ring"));
    copy_tree(segmented, ring);
    std::vector<long long> deleted;
    for (const long long n : {3, 4}) {
        for (const SegmentPart &p : info_of(n).parts)
            deleted.push_back(p.number);
        ASSERT_TRUE(QDir(segment(ring, n)).removeRecursively());
    }
    ASSERT_FALSE(deleted.empty());
    const auto expect = [&](long long flipped) {
        QByteArray text;
        for (size_t i = 0; i < live.size(); ++i) {
            const long long part = static_cast<long long>(i) + 1;
            const bool flip = part == flipped || std::count(deleted.begin(), deleted.end(), part) > 0;
            text += QByteArray::fromStdString(flip ? (live[i].verdict == "OK" ? "NG" : "OK") : live[i].verdict) + '\n';
        }
        write_file(QStringLiteral("expected.txt"), text);
        return run_tool({QStringLiteral("--expect"), QStringLiteral("expected.txt"), QStringLiteral("--tune"), ring});
    };
    const ToolRun right = expect(0), last_wrong = expect(static_cast<long long>(live.size()));
    EXPECT_EQ(right.status, 0) << right.err.toStdString() << right.out.toStdString();
    EXPECT_EQ(last_wrong.status, 1) << last_wrong.err.toStdString();
    ASSERT_EQ(last_wrong.events("wrong").size(), 1u) << last_wrong.out.toStdString();
    EXPECT_EQ(number(last_wrong.events("wrong")[0], "part"), static_cast<long long>(live.size()));
    ASSERT_EQ(windows_of(right).size(), 12u);
    ASSERT_EQ(windows_of(last_wrong).size(), 12u);
    for (const auto &[name, w] : windows_of(right))
        EXPECT_FALSE(w.value(QStringLiteral("judged_wrong")).toBool()) << name;
    for (const auto &[name, w] : windows_of(last_wrong))
        EXPECT_TRUE(w.value(QStringLiteral("judged_wrong")).toBool()) << name;
}

} // namespace
