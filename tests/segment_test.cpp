// Sessions recorded in segments on the simulated line: where segments begin, what segment.json
// and the index say of their parts and frames, the checksum against the decoded frames, the ring
// and the NG segments within their caps, a full disk, the index rebuilt from the files, and the
// recorder's test build killed with -9 at chosen points and at random moments.
#include "support/recorder_fixture.h"
#include "support/replay_run.h"
#include "support/station_fixture.h"
#include "cli/command_line.h"
#include "core/checkpoint.h"
#include "core/master_file.h"
#include "core/segment_format.h"
#include "core/session_format.h"
#include "tools/session/session_index.h"
#include "tools/session/session_recorder.h"
#include "tools/session/session_writer.h"

#include <QDir>
#include <QTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSettings>
#include <opencv2/videoio.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <map>
#include <random>
#include <sched.h>
#include <optional>
#include <set>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <thread>

namespace {

const QString record_test_binary = QStringLiteral(RECORD_TEST_TOOL);

QString segment_folder(const QString &session, long long number)
{
    return session + QStringLiteral("/segments/") + segment_folder_name(number);
}

// The frames of a segment's frames.mkv as decoded, with the checksum taken over them.
struct Decoded {
    long long frames = 0;
    std::uint64_t checksum = 0;
};

// At most `most` frames (-1: all): a segment cut by a failed write holds its whole frames and
// then what the write left.
Decoded decode_segment(const QString &folder, long long most = -1)
{
    Decoded d;
    cv::VideoCapture video(QFile::encodeName(folder + QStringLiteral("/frames.mkv")).toStdString(), cv::CAP_FFMPEG);
    FrameChecksum sum;
    cv::Mat frame;
    while ((most < 0 || d.frames < most) && video.isOpened() && video.read(frame)) {
        sum.add(frame);
        ++d.frames;
    }
    d.checksum = sum.value();
    return d;
}

SegmentInfo segment_json(const QString &folder)
{
    SegmentInfo info;
    std::string error;
    EXPECT_TRUE(parse_segment_info(read_file(folder + QStringLiteral("/segment.json")), info, error))
        << folder.toStdString() << ": " << error;
    return info;
}

// Every closed segment's files against its segment.json and its index row: the frames decode to
// the count and checksum it gives; the checkpoint names the same first frame.
void expect_segments_whole(const QString &session, const SessionIndex &index)
{
    for (const IndexedSegment &s : index.segments) {
        const QString folder = segment_folder(session, s.number);
        if (s.state != QLatin1String("closed"))
            continue;
        const SegmentInfo info = segment_json(folder);
        const Decoded decoded = decode_segment(folder, info.cut.isEmpty() ? -1 : info.frames);
        EXPECT_EQ(decoded.frames, info.frames) << "segment " << s.number;
        EXPECT_EQ(decoded.checksum, info.checksum) << "segment " << s.number;
        EXPECT_EQ(s.checksum, info.checksum);
        EXPECT_EQ(s.first_frame, info.first_frame);
        EXPECT_EQ(s.last_frame, info.last_frame);
        StationCheckpoint checkpoint;
        std::string error;
        EXPECT_TRUE(load_checkpoint(folder, checkpoint, error)) << error;
        EXPECT_EQ(checkpoint.first_frame, info.first_frame);
    }
}

#ifndef SEGMENT_SOAK
struct LiveVerdict {
    QString verdict;
    long long frame;
};

// The station with a recorder writing segments, on a driven line: 65 frames a part (5 sliding
// in, 45 at rest, 5 out, 10 of gap), OK, OK, NG, repeating, a tick every third frame.
class SegmentTest : public StationTest
{
public:
    void SetUp() override
    {
        write_short_hold_configuration();
        ASSERT_TRUE(save_taught_master_png(line_camera.line(), 20));
        StationTest::SetUp();
        folder = QDir::current().absoluteFilePath(QStringLiteral("session"));
        QDir().mkpath(folder);
    }

    void TearDown() override
    {
        if (recorder)
            recorder->close();
        StationTest::TearDown();
    }

    void start_recording(const SegmentPlan &plan)
    {
        attach_recorder(*window, line_camera, folder, &plan, recorder, recording);
    }

    // Another recording into an empty session folder, the station going on as it stands.
    void record_again(const SegmentPlan &plan)
    {
        live.clear();
        if (recorder)
            recorder->close();
        recorder.reset();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        start_recording(plan);
    }

    // Records `frames` line frames; `each(n)` before line frame n. The writer is given time to
    // keep up, as a disk that does would.
    void record(long long frames, const std::function<void(long long)> &each = {})
    {
        line_camera.before_frame = [&](long long n) {
            while (recorder->writer().queued_frames() > 4)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (n % 3 == 0) {
                const int ok = ok_count, ng = ng_count;
                QMetaObject::invokeMethod(Station::main1_timer(), "timeout", Qt::DirectConnection);
                if (ok_count != ok || ng_count != ng)
                    live.push_back({ok_count != ok ? QStringLiteral("OK") : QStringLiteral("NG"),
                                    recorder->frames_read() - 1});
                QMetaObject::invokeMethod(Station::update_timer(), "timeout", Qt::DirectConnection);
            }
            if (n == 1) {  // checking on once the camera is open
                if (ui->is_teaching->isChecked())
                    click(ui->is_teaching);
                if (check_on == 0)
                    click(ui->Start);
            }
            if (each)
                each(n);
            if (n == frames)
                click(ui->Open_camera);
        };
        click(ui->Open_camera);
        recorder->close();
    }

    SessionIndex read_index()
    {
        SessionIndex index;
        std::string error;
        EXPECT_TRUE(read_session_index(folder, index, error)) << error;
        return index;
    }

    QString folder;
    SimCamera line_camera{SimulatedLine({true, true, false}, LineTiming{5, 45, 5, 10}), SimCamera::Pacing::Driven};
    std::unique_ptr<SessionRecorder> recorder;
    std::unique_ptr<RecordingCamera> recording;
    std::vector<LiveVerdict> live;
};

TEST_F(SegmentTest, EachPartLiesInTheSegmentOfItsReArmWithItsVerdictFrameAndTheChecksumOfItsFrames)
{
    SegmentPlan plan;
    plan.interval_ms = 1000 * 3600;
    start_recording(plan);
    record(7 * 65);

    ASSERT_EQ(live.size(), 7u);  // OK, OK, NG, OK, OK, NG, OK
    const SessionIndex index = read_index();
    EXPECT_FALSE(index.rebuilt) << index.rebuilt_because;
    // The first segment from the start, one more at each part's re-arm, the last closed at the end.
    ASSERT_EQ(index.segments.size(), 8u);
    for (size_t i = 0; i < index.segments.size(); ++i) {
        EXPECT_EQ(index.segments[i].number, static_cast<long long>(i + 1));
        EXPECT_EQ(index.segments[i].state, QStringLiteral("closed"));
        EXPECT_EQ(index.segments[i].start, i == 0 ? SegmentStart::First : SegmentStart::Rearm);
        if (i > 0) {
            EXPECT_EQ(index.segments[i].first_frame, index.segments[i - 1].last_frame + 1);
        }
    }
    ASSERT_EQ(index.parts.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) {
        const IndexedPart &p = index.parts[i];
        EXPECT_EQ(p.number, static_cast<long long>(i + 1));
        EXPECT_EQ(p.verdict, live[i].verdict);
        EXPECT_EQ(p.verdict_frame, live[i].frame);
        EXPECT_EQ(p.first_segment, p.last_segment) << "part " << p.number << " spans segments";
        const auto holder = index.segment_of_part(p.number);
        ASSERT_TRUE(holder);
        EXPECT_EQ(index.segment_of_frame(p.verdict_frame)->number, holder->number);
        EXPECT_LE(holder->first_frame, p.arrived);
        EXPECT_LE(p.left, holder->last_frame);
        EXPECT_EQ(index.segment_of_time(p.arrived_ms)->number, holder->number);
        EXPECT_EQ(holder->ng, p.verdict == QLatin1String("NG"));
        EXPECT_EQ(holder->kept, QLatin1String(p.verdict == QLatin1String("NG") ? "ng" : "ring"));
    }
    expect_segments_whole(folder, index);
    // Every frame read is in one segment, in order.
    long long frames = 0;
    for (const IndexedSegment &s : index.segments)
        frames += s.frames;
    EXPECT_EQ(frames, recorder->frames_read());
    // A segment's events carry the session's frame indices, from the frame before its first on.
    for (const IndexedSegment &s : index.segments) {
        const SessionEvents events = parse_events(read_file(segment_folder(folder, s.number) + "/events.jsonl"));
        ASSERT_FALSE(events.events.empty());
        EXPECT_EQ(events.damaged_line, 0);
        EXPECT_GE(events.events.front().frame, s.first_frame - 1);
        EXPECT_LE(events.events.back().frame, s.last_frame);
    }
    // The checkpoint of a segment begun at a re-arm finds the verdict channel armed again.
    StationCheckpoint checkpoint;
    std::string error;
    ASSERT_TRUE(load_checkpoint(segment_folder(folder, 3), checkpoint, error)) << error;
    EXPECT_EQ(checkpoint.cycle.verdict_armed, 1);
    EXPECT_EQ(checkpoint.ms, index.segments[2].first_ms);
    EXPECT_EQ(checkpoint.master_png, read_file(QStringLiteral("find.png")));
}

TEST_F(SegmentTest, AnIntervalSplitsALongPartAndTheIndexJoinsItAgainKeepingAnNgPartWhole)
{
    SegmentPlan plan;
    plan.interval_ms = 0;  // a new segment at every frame the interval allows: each frame
    start_recording(plan);
    record(3 * 65);
    const SessionIndex index = read_index();
    ASSERT_EQ(live.size(), 3u);  // OK, OK, NG
    ASSERT_EQ(index.parts.size(), 3u);
    for (size_t i = 0; i < live.size(); ++i) {
        const IndexedPart &p = index.parts[i];
        SCOPED_TRACE(p.number);
        EXPECT_LT(p.first_segment, p.last_segment);
        EXPECT_EQ(p.verdict, live[i].verdict);
        EXPECT_EQ(p.verdict_frame, live[i].frame);
        EXPECT_EQ(index.segment_of_part(p.number)->number, p.first_segment);
        EXPECT_EQ(index.segment_of_frame(p.arrived)->number, p.first_segment);
        EXPECT_EQ(index.segment_of_frame(p.left)->number, p.last_segment);
        // Every segment of the NG part is kept as NG, from before its verdict to its leaving.
        for (const IndexedSegment &s : index.segments) {
            if (s.number >= p.first_segment && s.number <= p.last_segment) {
                EXPECT_EQ(s.kept, QLatin1String(p.verdict == QLatin1String("NG") ? "ng" : "ring")) << s.number;
            }
        }
    }
    EXPECT_EQ(index.segments.back().number, static_cast<long long>(index.segments.size()));
    expect_segments_whole(folder, index);
}

// The largest segment's disk, and the disk of the segments kept as `kept`.
long long kept_bytes(const SessionIndex &index, const char *kept, long long *largest = nullptr)
{
    long long bytes = 0;
    for (const IndexedSegment &s : index.segments) {
        if (largest)
            *largest = std::max(*largest, s.bytes);
        if (s.kept == QLatin1String(kept))
            bytes += s.bytes;
    }
    return bytes;
}

TEST_F(SegmentTest, TheRingAndTheNgSegmentsStayWithinTheirCapsOldestFirst)
{
    // A part's segment takes about 30 MB here: a ring of two, NG segments without a bound, then
    // NG segments bounded to one.
    struct Case {
        long long keep, keep_ng;
        size_t ng_kept;  // of the three NG parts
    };
    for (const Case c : {Case{60ll << 20, 1ll << 40, 3}, Case{60ll << 20, 40ll << 20, 1}}) {
        SCOPED_TRACE(c.keep_ng);
        SegmentPlan plan;
        plan.interval_ms = 1000 * 3600;
        plan.retention.keep_bytes = c.keep;
        plan.retention.keep_ng_bytes = c.keep_ng;
        record_again(plan);
        long long most = 0, largest = 0;
        record(9 * 65, [&](long long n) {
            if (n % 30 == 0)
                most = std::max(most, folder_disk_bytes(folder + "/segments"));
        });
        const SessionIndex index = read_index();
        EXPECT_FALSE(index.rebuilt) << index.rebuilt_because;
        ASSERT_EQ(live.size(), 9u);
        const long long ring = kept_bytes(index, "ring", &largest), ng = kept_bytes(index, "ng", &largest);
        EXPECT_LE(ring, c.keep);
        EXPECT_LE(ng, c.keep_ng);
        EXPECT_LE(most, c.keep + std::min(c.keep_ng, 3 * largest) + 2 * largest);
        // The ring is the latest segments: the newest is there, and none is older than a deleted one.
        std::vector<long long> ring_numbers, ng_parts;
        for (const IndexedSegment &s : index.segments)
            if (s.kept == QLatin1String("ring"))
                ring_numbers.push_back(s.number);
        ASSERT_FALSE(ring_numbers.empty());
        EXPECT_EQ(ring_numbers.back(), index.segments.back().number);
        for (long long n = ring_numbers.front(); n <= ring_numbers.back(); ++n) {
            const auto s = std::find_if(index.segments.begin(), index.segments.end(),
                                        [n](const IndexedSegment &x) { return x.number == n; });
            EXPECT_TRUE(s != index.segments.end()) << "segment " << n << " deleted from within the ring";
        }
        for (const IndexedPart &p : index.parts)
            if (p.verdict == QLatin1String("NG"))
                ng_parts.push_back(p.number);
        // NG parts are numbers 3, 6 and 9; the oldest go first.
        ASSERT_EQ(ng_parts.size(), c.ng_kept);
        EXPECT_EQ(ng_parts.back(), 9);
        expect_segments_whole(folder, index);
    }
}

TEST_F(SegmentTest, AFullDiskShedsTheRingAndTheStationGoesOnJudging)
{
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(QFile::encodeName(folder).constData(), &fs), 0);
    SegmentPlan plan;
    plan.interval_ms = 1000 * 3600;
    // The disk counts as full from the start: nothing is kept of the ring, frames go unrecorded.
    plan.retention.min_free_bytes = static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize) + (1ll << 40);
    start_recording(plan);
    record(4 * 65);
    EXPECT_EQ(live.size(), 4u);  // inspection never stopped
    SessionInfo info;
    std::string error;
    ASSERT_TRUE(parse_session_info(read_file(folder + "/session.json"), info, error)) << error;
    EXPECT_TRUE(info.segmented);
    EXPECT_EQ(info.frames_unrecorded, recorder->frames_read());
    EXPECT_EQ(info.frames_dropped, 0);
    EXPECT_EQ(info.write_failures, 0);  // nothing failed: the recorder kept the margin
    EXPECT_EQ(info.stop_reason, QString());
    // The ring is shed (the last segment closed at the end may wait for the next look at the
    // disk); the NG part's segment stays, with its part, without frames.
    const SessionIndex index = read_index();
    int ring = 0;
    for (const IndexedSegment &s : index.segments) {
        EXPECT_EQ(s.frames, 0);
        ring += s.kept == QLatin1String("ring");
    }
    EXPECT_LE(ring, 1);
    const auto ng = std::find_if(index.parts.begin(), index.parts.end(),
                                 [](const IndexedPart &p) { return p.verdict == QLatin1String("NG"); });
    ASSERT_TRUE(ng != index.parts.end());
    EXPECT_EQ(ng->verdict_frame, live[2].frame);
}

// Writes the test refuses as the disk would: the `from`-th write of its kind and the `times` - 1
// after it fail with `error`.
struct Refusal {
    const char *write;
    int from, times, error;
};
std::vector<Refusal> refusals;
std::map<std::string, int> writes_seen;

int refuse_write(const char *write)
{
    const int n = ++writes_seen[write];
    for (const Refusal &r : refusals)
        if (std::strcmp(r.write, write) == 0 && n >= r.from && n < r.from + r.times)
            return r.error;
    return 0;
}

struct RefusedCase {
    const char *name;
    std::vector<Refusal> refused;
    long long file_size_limit;  // a real limit on the process's files (EFBIG), 0: none
    bool sheds;                 // the ring is shed for room
    bool cut_kept;              // a segment cut short is among the kept ones
    bool unrecorded;            // frames went unrecorded (a close refused costs none here)
    bool every_part_indexed;    // no segment's stretch went without a folder
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
    *os << c.name;
}

class RefusedWrites : public SegmentTest, public ::testing::WithParamInterface<RefusedCase>
{
};

TEST_P(RefusedWrites, CutTheirSegmentAndTheRecordingGoesOnAfterAGap)
{
    SegmentPlan plan;
    plan.interval_ms = 1000 * 3600;
    plan.retention.min_free_bytes = 0;
    plan.retention.retry_ms = 0;  // each next checkpoint is tried: the test does not wait on a clock
    const auto run = [&](const SegmentPlan &p) {
        writes_seen.clear();
        record_again(p);
        record(4 * 65);
    };
    run(plan);
    const std::vector<LiveVerdict> unhindered = live;
    ASSERT_EQ(unhindered.size(), 4u);  // OK, OK, NG, OK
    const int ok_before = ok_count, ng_before = ng_count;

    segment_write_test_error = refuse_write;
    std::signal(SIGXFSZ, SIG_IGN);
    const RefusedCase &c = GetParam();
    refusals = c.refused;
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    if (c.file_size_limit) {
        rlimit limited = old;
        limited.rlim_cur = static_cast<rlim_t>(c.file_size_limit);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    testing::internal::CaptureStderr();
    run(plan);
    recorder->close();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

    // The station judged as it would have with nothing refused.
    ASSERT_EQ(live.size(), unhindered.size());
    for (size_t i = 0; i < live.size(); ++i) {
        EXPECT_EQ(live[i].verdict, unhindered[i].verdict) << i;
        EXPECT_EQ(live[i].frame, unhindered[i].frame) << i;
    }
    EXPECT_EQ(ok_count - ok_before, 3);
    EXPECT_EQ(ng_count - ng_before, 1);
    // Said once, however many writes failed; every frame read is written or counted.
    const auto said = [&err](const char *text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(said("frames go unrecorded"), 1u) << err;
    EXPECT_LE(said("writes fail again"), 1u) << err;
    EXPECT_EQ(said("recording again from frame"), 1u) << err;
    SessionInfo info;
    std::string error;
    ASSERT_TRUE(parse_session_info(read_file(folder + "/session.json"), info, error)) << error;
    EXPECT_GE(info.write_failures, c.file_size_limit ? 1 : static_cast<long long>(c.refused.back().times));
    EXPECT_FALSE(info.write_failure.isEmpty());
    EXPECT_EQ(info.frames_unrecorded > 0, c.unrecorded);
    EXPECT_EQ(info.frames_written + info.frames_unrecorded + info.frames_dropped, recorder->frames_read());
    EXPECT_TRUE(info.stop_reason.isEmpty());
    EXPECT_EQ(recorder->writer().segments_deleted() > 0, c.sheds);

    // The index agrees with the folders; each cut segment is whole up to its cut.
    const SessionIndex index = read_index();
    EXPECT_FALSE(index.rebuilt) << index.rebuilt_because;
    expect_segments_whole(folder, index);
    int cut = 0;
    for (const IndexedSegment &s : index.segments)
        cut += !segment_json(segment_folder(folder, s.number)).cut.isEmpty();
    EXPECT_EQ(cut > 0, c.cut_kept);
    // Every NG part stays, at its verdict frame (shedding takes the ring only).
    for (const LiveVerdict &v : live) {
        if (v.verdict != QLatin1String("NG"))
            continue;
        const bool kept = std::any_of(index.parts.begin(), index.parts.end(), [&](const IndexedPart &p) {
            return p.verdict == v.verdict && p.verdict_frame == v.frame;
        });
        if (c.every_part_indexed) {
            EXPECT_TRUE(kept) << "the NG part at frame " << v.frame;
        }
    }

    // The replay is exact with a gap over what went unrecorded, and every verdict whose frame
    // a kept segment holds is the live one at the same frame.
    const Replay replayed = run_replay({folder});
    ASSERT_EQ(replayed.status, 0) << replayed.err.toStdString();
    EXPECT_TRUE(replayed.summary.value(QStringLiteral("exact")).toBool()) << replayed.out.toStdString();
    EXPECT_GE(replayed.gaps.size(), 1u) << replayed.out.toStdString();
    std::vector<Verdict> expected;
    for (const LiveVerdict &v : live) {
        const std::optional<IndexedSegment> holder = index.segment_of_frame(v.frame);
        if (holder && holder->frames > 0)
            expected.push_back({v.verdict.toStdString(), v.frame, 0});
    }
    ASSERT_EQ(replayed.verdicts.size(), expected.size()) << replayed.out.toStdString();
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(replayed.verdicts[i].verdict, expected[i].verdict) << i;
        EXPECT_EQ(replayed.verdicts[i].frame, expected[i].frame) << i;
    }
    // The recording went on after every refusal: the last part is replayed.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.back().frame, live.back().frame) << "the recording did not go on";
    segment_write_test_error = nullptr;
    refusals.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Segments, RefusedWrites,
    ::testing::Values(
        RefusedCase{"FullDisk", {{"frame", 100, 1, ENOSPC}}, 0, true, true, true, true},
        RefusedCase{"IoError", {{"events", 40, 1, EIO}}, 0, false, true, true, true},
        // Each refusal sheds the oldest of the ring, the cut segment too in the end.
        RefusedCase{"QuotaThatLasts", {{"frame", 100, 1, EDQUOT}, {"segment", 3, 2, EDQUOT}}, 0, true, false, true,
                    false},
        RefusedCase{"SegmentJsonRefusedOnce", {{"close", 2, 1, ENOSPC}}, 0, true, false, false, true},
        // FFmpeg's own writes refused for real.
        RefusedCase{"FileSizeLimit", {}, 20ll << 20, false, true, true, true}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });


TEST_F(SegmentTest, TheIndexIsRebuiltFromTheSegmentsWhenMissingDamagedOrOutOfStep)
{
    SegmentPlan plan;
    plan.interval_ms = 1000 * 3600;
    start_recording(plan);
    record(4 * 65);
    const SessionIndex before = read_index();
    ASSERT_FALSE(before.rebuilt);
    const QString path = folder + "/index.sqlite";
    const auto sql = [&](const char *statement) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    const std::vector<std::pair<const char *, std::function<void()>>> damages = {
        {"missing", [&] { QFile::remove(path); }},
        {"not SQLite", [&] { write_file(path, QByteArray(8192, 'x')); }},
        {"a row lost", [&] { sql("DELETE FROM segments WHERE number = 2"); }},
        {"a checksum changed", [&] { sql("UPDATE segments SET checksum = '0000000000000000' WHERE number = 3"); }},
        {"a row too many", [&] { sql("INSERT INTO segments SELECT number + 100, start, first_frame, last_frame, frames,"
                                     " first_ms, last_ms, bytes, kept, state, checksum, ng FROM segments WHERE number = 1"); }},
    };
    for (const auto &[name, damage] : damages) {
        SCOPED_TRACE(name);
        damage();
        const SessionIndex rebuilt = read_index();
        EXPECT_TRUE(rebuilt.rebuilt);
        ASSERT_EQ(rebuilt.segments.size(), before.segments.size());
        for (size_t i = 0; i < before.segments.size(); ++i) {
            EXPECT_EQ(rebuilt.segments[i].number, before.segments[i].number);
            EXPECT_EQ(rebuilt.segments[i].checksum, before.segments[i].checksum);
            EXPECT_EQ(rebuilt.segments[i].kept, before.segments[i].kept);
            EXPECT_EQ(rebuilt.segments[i].last_ms, before.segments[i].last_ms);
        }
        ASSERT_EQ(rebuilt.parts.size(), before.parts.size());
        for (size_t i = 0; i < before.parts.size(); ++i)
            EXPECT_EQ(rebuilt.parts[i].verdict_frame, before.parts[i].verdict_frame);
        EXPECT_FALSE(read_index().rebuilt) << "the rebuilt index was not written back";
    }
    // A segment whose deletion a stop cut short: left in "deleting" with its files whole, or
    // half-deleted (segment.json gone first): a gap, finished off on reading.
    sql("UPDATE segments SET state = 'deleting' WHERE number = 4");
    EXPECT_FALSE(read_index().segment_of_frame(before.segments[3].first_frame));
    EXPECT_FALSE(QFileInfo::exists(segment_folder(folder, 4)));
    QFile::remove(segment_folder(folder, 2) + "/segment.json");
    const SessionIndex gap = read_index();
    EXPECT_FALSE(QFileInfo::exists(segment_folder(folder, 2)));
    ASSERT_EQ(gap.segments.size(), before.segments.size() - 2);
    EXPECT_EQ(gap.segments[1].number, 3);
    EXPECT_EQ(gap.segments[2].number, 5);
    EXPECT_FALSE(gap.segment_of_frame(before.segments[1].first_frame));
}

// The camera closed while the fourth part is at rest, judged, and the newest segment, which
// holds it, left without its segment.json as a stop leaves it: its part is indexed from its
// events, rebuilt from the files and read from the index written back.
void expect_newest_part_indexed(SegmentTest &t, long long interval_ms)
{
    SegmentPlan plan;
    plan.interval_ms = interval_ms;
    t.start_recording(plan);
    t.record(3 * 65 + 40);
    ASSERT_EQ(t.live.size(), 4u);
    const SessionIndex closed = t.read_index();
    ASSERT_EQ(closed.parts.size(), 4u);
    const long long newest = closed.segments.back().number;
    ASSERT_TRUE(QFile::remove(segment_folder(t.folder, newest) + "/segment.json"));
    for (const bool rebuilt : {true, false}) {
        SCOPED_TRACE(rebuilt ? "rebuilt" : "read");
        const SessionIndex index = t.read_index();
        EXPECT_EQ(index.rebuilt, rebuilt) << index.rebuilt_because;
        ASSERT_EQ(index.segments.back().state, QStringLiteral("cut"));
        ASSERT_EQ(index.parts.size(), 4u);
        const IndexedPart &fourth = index.parts.back();
        EXPECT_EQ(fourth.number, 4);
        EXPECT_EQ(fourth.verdict, t.live[3].verdict);
        EXPECT_EQ(fourth.verdict_frame, t.live[3].frame);
        EXPECT_EQ(fourth.last_segment, newest);
        EXPECT_EQ(index.segment_of_part(4)->number, closed.segment_of_part(4)->number);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(index.parts[i].verdict_frame, closed.parts[i].verdict_frame);
    }
}

TEST_F(SegmentTest, ThePartOfTheNewestSegmentCutBeforeItsSegmentJsonIsIndexedFromItsEvents)
{
    expect_newest_part_indexed(*this, 1000 * 3600);  // begun at the fourth part's re-arm
}

TEST_F(SegmentTest, APartGoingOnIntoTheNewestSegmentCutBeforeItsSegmentJsonIsIndexed)
{
    expect_newest_part_indexed(*this, 0);  // a segment at every frame: the part goes on into it
}

TEST(SegmentSizes, ASizeIsBytesWithAnOptionalKMOrGAndNothingElse)
{
    const std::vector<std::pair<const char *, long long>> good = {
        {"0", 0}, {"512", 512}, {"10K", 10240}, {"500M", 500ll << 20}, {"40G", 40ll << 30}, {"4294967296G", 1ll << 62}};
    for (const auto &[text, bytes] : good) {
        long long parsed = -1;
        EXPECT_TRUE(parse_byte_size(text, parsed)) << text;
        EXPECT_EQ(parsed, bytes) << text;
    }
    for (const char *text : {"", "G", "10k", "10KB", "1.5G", "-1", "+5", " 5", "5 ", "10T", "4294967297G",
                             "99999999999999999999"}) {
        long long parsed = -1;
        EXPECT_FALSE(parse_byte_size(text, parsed)) << text;
    }
    QProcess p;
    p.start(record_test_binary, {QStringLiteral("--keep-ng"), QStringLiteral("1.5G")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_EQ(p.readAllStandardError().toStdString(),
              "camera-check-record: --keep-ng takes a size in bytes with an optional K, M or G (powers of 1024), "
              "such as 500M or 40G, not \"1.5G\"\n");
}

#endif

// --- the recorder's test build, killed with -9 ---

// Runs the recorder on the simulated line, driven by itself, into `session`, and kills it with -9
// at `point` (CAMERA_CHECK_RECORD_KILL_AT) or after `ms`. The closed segments seen just before the
// kill come back in `closed_before`.
void record_and_kill(const QString &session, const QString &point, int ms, std::set<long long> &closed_before)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CAMERA_CHECK_RECORD_DRIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!point.isEmpty())
        env.insert(QStringLiteral("CAMERA_CHECK_RECORD_KILL_AT"), point);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(record_test_binary, {QStringLiteral("--sim"), QStringLiteral("--session"), session,
                                 QStringLiteral("--segment-seconds"), QStringLiteral("1"), QStringLiteral("--keep"),
                                 QStringLiteral("20M"), QStringLiteral("--keep-ng"), QStringLiteral("20M")});
    ASSERT_TRUE(p.waitForStarted());
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (p.state() != QProcess::NotRunning && std::chrono::steady_clock::now() < until) {
        closed_before.clear();
        for (const QString &name : QDir(session + "/segments").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            if (QFileInfo::exists(session + "/segments/" + name + "/segment.json"))
                closed_before.insert(segment_number_of(name));
        p.waitForFinished(50);
    }
    if (p.state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(p.processId()), SIGKILL);
        ASSERT_TRUE(p.waitForFinished(30000));
    }
    EXPECT_EQ(p.exitStatus(), QProcess::CrashExit) << "the recorder ended before it was killed";
}

// Every part that the index holds a verdict for, judged in a closed segment numbered from
// `first_segment` to `last_segment`, is among `replayed` with that verdict at the same frame.
// With `only_live`, every verdict replayed is also one of the index's at its frame: nothing was
// judged on replay that the station did not judge live.
void expect_live_verdicts(const SessionIndex &index, const std::vector<Verdict> &replayed,
                          long long first_segment = 0, long long last_segment = LLONG_MAX, bool only_live = false)
{
    std::map<long long, std::string> live;
    for (const IndexedPart &p : index.parts)
        if (!p.verdict.isEmpty())
            live[p.verdict_frame] = p.verdict.toStdString();
    std::map<long long, std::string> judged;
    for (const Verdict &v : replayed)
        judged[v.frame] = v.verdict;
    for (const IndexedPart &p : index.parts) {
        // A part whose verdict frame lies in no kept segment (one the caps deleted holds it) is
        // not replayed.
        const std::optional<IndexedSegment> holder = index.segment_of_frame(p.verdict_frame);
        if (p.verdict.isEmpty() || !holder || holder->state != QLatin1String("closed") || holder->number < first_segment
            || holder->number > last_segment)
            continue;
        const auto found = judged.find(p.verdict_frame);
        EXPECT_TRUE(found != judged.end() && found->second == p.verdict.toStdString())
            << "part " << p.number << " " << p.verdict.toStdString() << " at " << p.verdict_frame;
    }
    if (!only_live)
        return;
    for (const Verdict &v : replayed) {
        const auto found = live.find(v.frame);
        EXPECT_TRUE(found != live.end() && found->second == v.verdict)
            << "replayed " << v.verdict << " at " << v.frame << " was not judged live";
    }
}

// After the kill: the folder reads as a session, every closed segment is whole, only the newest
// may lack segment.json, every segment closed before the kill that is gone was the oldest of
// the ring or of the NG segments (deleted by the caps, never lost), and the replay reads it.
void expect_killed_session_whole(const QString &session, const std::set<long long> &closed_before)
{
    SessionIndex index;
    std::string error;
    ASSERT_TRUE(read_session_index(session, index, error)) << error;
    ASSERT_FALSE(index.segments.empty());
    for (size_t i = 0; i + 1 < index.segments.size(); ++i)
        EXPECT_EQ(index.segments[i].state, QStringLiteral("closed")) << "segment " << index.segments[i].number;
    const QStringList folders = QDir(session + "/segments").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(folders.size(), static_cast<int>(index.segments.size())) << "a half-deleted segment was left";
    expect_segments_whole(session, index);
    std::set<long long> kept;
    for (const IndexedSegment &s : index.segments)
        kept.insert(s.number);
    const auto oldest_kept = [&](const char *as) {
        for (const IndexedSegment &s : index.segments)
            if (s.kept == QLatin1String(as))
                return s.number;
        return index.segments.back().number;
    };
    for (const long long n : closed_before)
        if (!kept.count(n)) {
            EXPECT_LT(n, std::max(oldest_kept("ring"), oldest_kept("ng"))) << "segment " << n << " lost";
        }
    SessionInfo info;
    EXPECT_TRUE(parse_session_info(read_file(session + "/session.json"), info, error)) << error;
    EXPECT_TRUE(info.segmented);
    // The replay reads it: every segment kept, and where it is exact, the verdicts the index holds.
    const Replay replayed = run_replay({session});
    ASSERT_EQ(replayed.status, 0) << replayed.err.toStdString();
    EXPECT_EQ(replayed.segments.size(), index.segments.size()) << replayed.out.toStdString();
    if (!replayed.summary.value(QStringLiteral("exact")).toBool())
        return;  // frames the recorder dropped under load
    expect_live_verdicts(index, replayed.verdicts);
}

void kill_rounds(int rounds)
{
    // The layout's steps first, then random moments.
    const std::vector<QString> points = {QStringLiteral("opening:2"), QStringLiteral("checkpoint:3"),
                                         QStringLiteral("closing:2"), QStringLiteral("deleting:1")};
    std::mt19937 random(20261231);
    for (int round = 0; round < rounds; ++round) {
        const QString point = round < static_cast<int>(points.size()) ? points[size_t(round)] : QString();
        const int ms = point.isEmpty() ? std::uniform_int_distribution<int>(500, 4500)(random) : 20000;
        SCOPED_TRACE("round " + std::to_string(round) + " " + point.toStdString() + " " + std::to_string(ms) + " ms");
        const QString session = QDir::current().absoluteFilePath(QStringLiteral("killed-%1").arg(round));
        std::set<long long> closed_before;
        record_and_kill(session, point, ms, closed_before);
        expect_killed_session_whole(session, closed_before);
        QDir(session).removeRecursively();
    }
}

class KilledRecorder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        teach_station();
    }
};

#ifndef SEGMENT_SOAK
TEST_F(KilledRecorder, AtEachStepOfASegmentsLifeLeavesASessionThatReads)
{
    kill_rounds(4);
}

// The recorder's test build in a mount namespace of its own, on a 64 MB tmpfs that it fills by
// itself (caps far above it, no free space kept): the disk refuses its writes for real, with
// ENOSPC from FFmpeg's muxer, the files and SQLite alike.
TEST_F(KilledRecorder, OnADiskThatFillsUpShedsTheRingAndRecordsOnAfterAGap)
{
    QProcess probe;
    probe.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                             QStringLiteral("--mount"), QStringLiteral("true")});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no user and mount namespaces here: " << probe.readAllStandardError().toStdString();
    const QDir here = QDir::current();
    ASSERT_TRUE(here.mkpath(QStringLiteral("disk")));
    const QString disk = here.absoluteFilePath(QStringLiteral("disk")), err = here.absoluteFilePath("recorder.err"),
                  pid_file = here.absoluteFilePath("recorder.pid"), copy = here.absoluteFilePath("session");
    // The tmpfs lives as long as the namespace: the session is copied out before it ends.
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=64m tmpfs \"$1\" || exit 97\n"
        "\"$2\" --sim --session \"$1/s\" --segment-seconds 1 --keep 1G --keep-ng 1G --min-free 0 2>\"$3\" &\n"
        "echo $! > \"$4.part\" && mv \"$4.part\" \"$4\"\n"
        "wait $!; status=$?\n"
        "cp -a \"$1/s\" \"$5\" && exit $status\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CAMERA_CHECK_RECORD_DRIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                         QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                         QStringLiteral("sh"), disk, record_test_binary, err, pid_file, copy});
    ASSERT_TRUE(p.waitForStarted());
    // The namespace's view of the tmpfs, through the shell that holds it.
    const QString segments = QStringLiteral("/proc/%1/root").arg(p.processId()) + disk + "/s/segments";
    std::set<long long> closed_before, ng_seen;
    long long resumed_at = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (p.state() == QProcess::Running && std::chrono::steady_clock::now() < until) {
        p.waitForFinished(100);
        for (const QString &name : QDir(segments).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const long long n = segment_number_of(name);
            SegmentInfo info;
            std::string error;
            if (closed_before.count(n) || !parse_segment_info(read_file(segments + "/" + name + "/segment.json"), info, error))
                continue;
            closed_before.insert(n);
            if (info.ng)
                ng_seen.insert(n);
        }
        // Run on until a segment closes after the recording went on.
        if (resumed_at < 0 && read_file(err).contains("recording again from frame"))
            resumed_at = closed_before.empty() ? 0 : *closed_before.rbegin();
        if (resumed_at >= 0 && !closed_before.empty() && *closed_before.rbegin() > resumed_at + 1)
            break;
    }
    ASSERT_EQ(p.state(), QProcess::Running) << "exit " << p.exitCode() << ": " << p.readAllStandardError().toStdString()
                                            << read_file(err).toStdString();
    ::kill(static_cast<pid_t>(read_file(pid_file).trimmed().toLongLong()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray said = read_file(err);
    if (p.exitCode() == 97)
        GTEST_SKIP() << "no tmpfs in the mount namespace: " << p.readAllStandardError().toStdString();
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << p.readAllStandardError().toStdString() << said.toStdString();
    ASSERT_GE(resumed_at, 0) << "the recording did not go on: " << said.toStdString();

    EXPECT_EQ(said.count("frames go unrecorded"), 1) << said.toStdString();
    EXPECT_LE(said.count("writes fail again"), 1) << said.toStdString();
    SessionInfo info;
    std::string error;
    ASSERT_TRUE(parse_session_info(read_file(copy + "/session.json"), info, error)) << error;
    EXPECT_TRUE(info.closed_cleanly);
    EXPECT_GE(info.write_failures, 1);
    EXPECT_TRUE(info.write_failure.contains(QStringLiteral("No space left on device"))) << info.write_failure.toStdString();
    EXPECT_GT(info.frames_unrecorded, 0);
    // Nothing closed was lost but the oldest of the ring, never an NG segment; the replay is
    // exact with the gaps, every kept part at its live verdict.
    expect_killed_session_whole(copy, closed_before);
    for (const long long n : ng_seen)
        EXPECT_TRUE(QFileInfo::exists(segment_folder(copy, n) + "/segment.json")) << "NG segment " << n << " shed";
    SessionIndex index;
    ASSERT_TRUE(read_session_index(copy, index, error)) << error;
    EXPECT_LT(index.segments.size(), closed_before.size()) << "the ring was not shed";
    // Exact but where the queue was full: the camera runs at its own pace here, and a sanitizer's
    // build on two busy cores may fall behind it.
    const Replay replayed = run_replay({copy});
    EXPECT_TRUE(replayed.summary.value(QStringLiteral("exact")).toBool()
                || replayed.summary.value(QStringLiteral("reason")).toString().contains("dropped from the recording"))
        << replayed.out.toStdString();
    EXPECT_GE(replayed.gaps.size(), 1u) << replayed.out.toStdString();
}
#else
// Built as segment_soak_test, labelled soak and slow: outside the normal run.
TEST_F(KilledRecorder, AtTwentyFourMomentsLeavesASessionThatReads)
{
    kill_rounds(24);
}

long long proc_status(pid_t pid, const char *key)
{
    for (const QByteArray &line : read_file(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Two cores of those this process may run on, the highest ones, for taskset.
QString two_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return QStringLiteral("0,1");
    QStringList cores;
    for (int c = CPU_SETSIZE - 1; c >= 0 && cores.size() < 2; --c)
        if (CPU_ISSET(c, &set))
            cores.prepend(QString::number(c));
    return cores.join(QLatin1Char(','));
}

// The recorder on the simulated line with fresh sensor noise (640 x 480, 2 grey levels), on two
// cores, for CAMERA_CHECK_RECORDING_MINUTES (120) with a small ring (--keep 2G) and
// --keep-ng CAMERA_CHECK_RECORDING_KEEP_NG (40G): its resident memory, threads, open files and
// the session's disk every 10 s (printed), flat after the first five minutes; the disk within the
// caps and one segment; no frame dropped; every NG part the station counted is kept; then the
// session replayed whole and over a range from the middle, every kept part to its live verdict.
TEST_F(KilledRecorder, RecordingForHoursStaysFlatAndKeepsEveryNgPart)
{
    const int minutes = qEnvironmentVariableIsSet("CAMERA_CHECK_RECORDING_MINUTES")
        ? qEnvironmentVariableIntValue("CAMERA_CHECK_RECORDING_MINUTES") : 120;
    const QString keep_ng = qEnvironmentVariableIsSet("CAMERA_CHECK_RECORDING_KEEP_NG")
        ? qEnvironmentVariable("CAMERA_CHECK_RECORDING_KEEP_NG") : QStringLiteral("40G");
    long long keep_bytes = 2ll << 30, keep_ng_bytes = 0;
    ASSERT_TRUE(parse_byte_size(keep_ng.toStdString(), keep_ng_bytes));
    const QString session = QDir::current().absoluteFilePath(QStringLiteral("long"));
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CAMERA_CHECK_RECORD_DRIVE"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString cores = two_cores();
    p.start(QStringLiteral("taskset"), {QStringLiteral("-c"), cores, record_test_binary, QStringLiteral("--sim"),
                                        QStringLiteral("--noise"), QStringLiteral("2"), QStringLiteral("--session"),
                                        session, QStringLiteral("--keep"), QStringLiteral("2G"),
                                        QStringLiteral("--keep-ng"), keep_ng});
    ASSERT_TRUE(p.waitForStarted());
    const pid_t pid = static_cast<pid_t>(p.processId());
    std::printf("cores %s; minute, resident kB, threads, open files, session disk MB\n", cores.toUtf8().constData());
    struct Sample {
        double minute;
        long long rss, threads, files, disk;
    };
    std::vector<Sample> samples;
    const auto start = std::chrono::steady_clock::now();
    while (p.state() == QProcess::Running
           && std::chrono::steady_clock::now() - start < std::chrono::minutes(minutes)) {
        p.waitForFinished(10000);
        const Sample s{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60,
                       proc_status(pid, "VmRSS:"), proc_status(pid, "Threads:"),
                       static_cast<long long>(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()),
                       folder_disk_bytes(session)};
        samples.push_back(s);
        std::printf("%.1f, %lld, %lld, %lld, %lld\n", s.minute, s.rss, s.threads, s.files, s.disk >> 20);
        std::fflush(stdout);
    }
    ASSERT_EQ(p.state(), QProcess::Running) << "the recorder ended by itself";
    ::kill(pid, SIGTERM);
    ASSERT_TRUE(p.waitForFinished(60000));

    SessionInfo info;
    std::string error;
    ASSERT_TRUE(parse_session_info(read_file(session + "/session.json"), info, error)) << error;
    SessionIndex index;
    ASSERT_TRUE(read_session_index(session, index, error)) << error;
    long long largest = 0;
    for (const IndexedSegment &s : index.segments)
        largest = std::max(largest, s.bytes);
    long long ng_parts = 0;
    for (const IndexedPart &part : index.parts)
        ng_parts += part.verdict == QLatin1String("NG");
    const QSettings counters(qEnvironmentVariable("XDG_CONFIG_HOME") + "/camera-check-sim/settingName.conf",
                             QSettings::IniFormat);
    const long long ng_counted = counters.value(QStringLiteral("NG")).toLongLong();
    std::printf("frames written %lld, dropped %lld; segments kept %zu (largest %lld MB); NG parts kept %lld of %lld "
                "counted\n",
                info.frames_written, info.frames_dropped, index.segments.size(), largest >> 20, ng_parts, ng_counted);
    EXPECT_EQ(info.frames_dropped, 0);
    EXPECT_EQ(ng_parts, ng_counted);
    // Flat: after the first five minutes nothing goes above what they saw but by noise. A thread
    // comes and goes (an encoder opening, a prompt playing), so the first minutes' most counts.
    const auto settled = std::find_if(samples.begin(), samples.end(), [](const Sample &s) { return s.minute >= 5; });
    ASSERT_TRUE(settled != samples.end());
    Sample most{0, 0, 0, 0, 0};
    for (auto s = samples.begin(); s != settled + 1; ++s) {
        most.rss = std::max(most.rss, s->rss);
        most.threads = std::max(most.threads, s->threads);
        most.files = std::max(most.files, s->files);
    }
    for (auto s = settled; s != samples.end(); ++s) {
        EXPECT_LE(s->rss, most.rss + 32 * 1024) << s->minute;
        EXPECT_LE(s->threads, most.threads + 1) << s->minute;
        EXPECT_LE(s->files, most.files + 2) << s->minute;
    }
    for (const Sample &s : samples)
        EXPECT_LE(s.disk, keep_bytes + keep_ng_bytes + 2 * largest + (64ll << 20)) << s.minute;

    // Every kept part replays to the verdict it got live, at the same frame, and nothing else is
    // judged: the whole session, then a range that begins inside a segment in the middle of it.
    // The replay reads every kept frame once, so it is given an hour at most.
    ASSERT_GE(index.segments.size(), 3u);
    const auto replay_started = std::chrono::steady_clock::now();
    const Replay whole = run_replay({session}, QString(), true, 3600000);
    const double replay_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - replay_started).count();
    ASSERT_EQ(whole.status, 0) << whole.err.toStdString();
    EXPECT_TRUE(whole.summary.value(QStringLiteral("exact")).toBool()) << whole.summary.value(QStringLiteral("reason")).toString().toStdString();
    EXPECT_EQ(whole.segments.size(), index.segments.size());
    expect_live_verdicts(index, whole.verdicts, 0, LLONG_MAX, true);
    long long kept_ng_parts = 0;
    for (const Verdict &v : whole.verdicts)
        kept_ng_parts += v.verdict == "NG";
    EXPECT_EQ(kept_ng_parts, ng_counted) << "every NG part the station counted replays";
    std::printf("replayed %zu segments, %zu verdicts (%lld NG) in %.0f s\n", whole.segments.size(), whole.verdicts.size(),
                kept_ng_parts, replay_s);

    // From a second into a segment at the middle of the session to 20 minutes on: every part
    // judged in the segments wholly inside the range replays to its live verdict.
    const size_t middle = index.segments.size() / 2;
    const IndexedSegment &from_segment = index.segments[middle];
    const long long from_ms = from_segment.first_ms + 1000, to_ms = from_ms + 20 * 60 * 1000;
    long long last_inside = from_segment.number;
    for (size_t i = middle + 1; i < index.segments.size() && index.segments[i].last_ms < to_ms; ++i)
        last_inside = index.segments[i].number;
    const Replay range = run_replay({QStringLiteral("--from"), QString::number(from_ms / 1000.0, 'f', 3), QStringLiteral("--to"),
                                     QString::number(to_ms / 1000.0, 'f', 3), session},
                                    QString(), true, 3600000);
    ASSERT_EQ(range.status, 0) << range.err.toStdString();
    ASSERT_FALSE(range.verdicts.empty());
    expect_live_verdicts(index, range.verdicts, from_segment.number + 1, last_inside, true);
    std::printf("range %.1f s to %.1f s: %zu verdicts, all as live\n", from_ms / 1000.0, to_ms / 1000.0, range.verdicts.size());
}
#endif

} // namespace
