/*
 * Builds a replay's verdict and summary as JSON lines; the verdict is written to the stream at
 * once, while the summary is returned unwritten so the caller can append its own keys.
 */
#include "tools/replay/replay_lines.h"

#include "core/replay_clock.h"

#include <algorithm>

void write_verdict_line(std::FILE *out, const char *verdict, long long frame, double seconds)
{
    JsonLine("verdict").text("verdict", verdict).integer("frame", frame).seconds("time", seconds).write(out);
}

JsonLine summary_line(long long frames, int ok, int ng, long long unjudged, long long bad_frames,
                      const std::vector<double> &work_ms)
{
    // max_element on an empty vector returns end(), which must not be dereferenced, so no frames
    // gives 0.
    const double longest = work_ms.empty() ? 0.0 : *std::max_element(work_ms.begin(), work_ms.end());
    JsonLine line("summary");
    line.integer("frames", frames).integer("ok", ok).integer("ng", ng).integer("unjudged", unjudged);
    line.integer("bad_frames", bad_frames);
    line.begin_object("ms_per_frame")
        .number("median", percentile(work_ms, 50))
        .number("p90", percentile(work_ms, 90))
        .number("max", longest)
        .end_object();
    return line;
}
