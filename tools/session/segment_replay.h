// Replays a segmented session: every kept segment from its checkpoint, a line for each gap that
// deleted segments left, the segment the recorder was writing as far as it was written, and each
// segment's frames checked against the checksum it was closed with.
#pragma once

#include "core/checkpoint.h"
#include "core/segment_format.h"
#include "tools/session/session_replay.h"

#include <QString>

#include <string>
#include <vector>

// One folder under segments/, as found.
struct FoundSegment {
    long long number = 0;
    QString folder;
    bool closed = false;      // segment.json read: the segment was closed
    SegmentInfo info;         // when closed
    bool checkpoint_read = false;
    StationCheckpoint checkpoint;  // without its images: load_checkpoint reads them to replay
    std::string problem;      // why a closed segment cannot be replayed, empty when it can
};

// Whether session.json of `folder` says the session is segmented.
bool is_segmented_session(const QString &folder);

// The segments of the session, in order of their numbers: the closed ones, the newest if the
// recorder was writing it (`cut`), and none that was half deleted (an older one without its
// segment.json, or one without a checkpoint).
std::vector<FoundSegment> kept_segments(const QString &folder, bool &newest_cut);

ExitStatus replay_segmented_session(const QString &folder, std::FILE *out, const SessionReplayOptions &options);
