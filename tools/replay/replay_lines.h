// The lines a replay prints, of footage and of a session alike.
#pragma once

#include "cli/json_line.h"

#include <cstdio>
#include <vector>

// The footage time of timer tick m (from 1): the station's timers tick every 100 ms.
inline double tick_seconds(long long m)
{
    return double(m) / 10.0;
}

// {"event":"verdict","verdict":"OK"|"NG","frame":K,"time":T}: written and flushed.
void write_verdict_line(std::FILE *out, const char *verdict, long long frame, double seconds);

// The summary's first keys: frames, ok, ng, the parts that left unjudged, bad_frames and the
// milliseconds of the station's work on each frame (median, p90, max). A session's replay adds
// its own after them.
JsonLine summary_line(long long frames, int ok, int ng, long long unjudged, long long bad_frames,
                      const std::vector<double> &work_ms);
