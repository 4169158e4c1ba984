// Feeds arbitrary bytes to the session readers: the first part (up to the first NUL byte) as
// session.json, the rest as events.jsonl. Whatever a damaged session holds, reading must not
// crash, the events read must be whole events in frame order, and what is read must read back
// the same after it is written again.
#include "core/session_format.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), static_cast<int>(size));
    const int split = input.indexOf('\0');
    const QByteArray info_text = split < 0 ? input : input.left(split);
    const QByteArray events_text = split < 0 ? input : input.mid(split + 1);

    SessionInfo info;
    std::string error;
    if (parse_session_info(info_text, info, error)) {
        SessionInfo again;
        if (!parse_session_info(format_session_info(info), again, error) || again.version != info.version
            || again.frame_width != info.frame_width || again.frame_height != info.frame_height
            || again.frames_written != info.frames_written || again.frames_dropped != info.frames_dropped
            || again.closed_cleanly != info.closed_cleanly || again.started != info.started)
            std::abort();
    }

    const SessionEvents read = parse_events(events_text);
    QByteArray written;
    long long last = -1;
    for (const SessionEvent &e : read.events) {
        if (e.type.isEmpty() || e.frame < last)
            std::abort();
        last = e.frame;
        written += format_event(e.type, e.frame, e.ms, e.fields);
    }
    if (read.damaged_line == 0 && read.events.empty() != events_text.isEmpty())
        std::abort();
    const SessionEvents reread = parse_events(written);
    if (reread.damaged_line != 0 || reread.events.size() != read.events.size())
        std::abort();
    for (size_t i = 0; i < read.events.size(); ++i) {
        const SessionEvent &a = read.events[i], &b = reread.events[i];
        if (a.type != b.type || a.frame != b.frame || a.ms != b.ms)
            std::abort();
    }
    return 0;
}
