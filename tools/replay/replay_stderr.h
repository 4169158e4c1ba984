// The replay's own lines on stderr, apart from what libraries write there.
//
// A back end that probes a file it cannot read talks on stderr, and a failed GStreamer probe
// can go on talking from its own threads after the open has returned. So the replay holds
// stderr while it opens the footage: what was held is passed on when the open succeeds, and
// kept back for good when it fails, since the replay then ends with its own one-line reason.
#pragma once

#include <cstdio>

// The replay's own stderr, held or not. Unbuffered, so its lines keep their order with what
// others write to stderr.
std::FILE *replay_stderr();

// From here on, what libraries write to stderr goes nowhere (libpng's own line for each PNG
// that does not decode, say); the replay's own lines still reach it through replay_stderr().
// Not in a build with the sanitizers, whose reports go to stderr.
void keep_library_talk_back();

class HeldStderr
{
public:
    HeldStderr();   // holds from here
    ~HeldStderr();  // passes on what it holds, unless that was kept back
    HeldStderr(const HeldStderr &) = delete;
    HeldStderr &operator=(const HeldStderr &) = delete;

    // Gives stderr back and writes there what was held meanwhile.
    void pass_on();
    // Drops what was held, and whatever is written to stderr from now to the end of the
    // process; the replay's own lines still reach it through replay_stderr().
    void keep_back();

private:
    std::FILE *held_ = nullptr;
    int saved_ = -1;
};
