#include "tools/replay/replay_stderr.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#define REPLAY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define REPLAY_SANITIZED 1
#endif
#endif

namespace {

void stderr_to_null()
{
    std::fflush(stderr);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDERR_FILENO);
        ::close(null);
    }
}

} // namespace

std::FILE *replay_stderr()
{
    static std::FILE *own = [] {
        const int fd = ::dup(STDERR_FILENO);
        std::FILE *f = fd >= 0 ? ::fdopen(fd, "w") : nullptr;
        if (!f)
            return stderr;
        std::setvbuf(f, nullptr, _IONBF, 0);
        return f;
    }();
    return own;
}

void keep_library_talk_back()
{
#ifndef REPLAY_SANITIZED
    replay_stderr();  // duplicated first, so it stays the real one
    stderr_to_null();
#endif
}

HeldStderr::HeldStderr()
{
    replay_stderr();  // duplicated before the hold, so it stays the real one
    std::fflush(stderr);
    held_ = std::tmpfile();
    if (!held_)
        return;  // nothing to hold in: the chatter goes through
    saved_ = ::dup(STDERR_FILENO);
    if (saved_ >= 0 && ::dup2(::fileno(held_), STDERR_FILENO) < 0) {
        ::close(saved_);
        saved_ = -1;
    }
}

HeldStderr::~HeldStderr()
{
    pass_on();
    if (held_)
        std::fclose(held_);
}

void HeldStderr::pass_on()
{
    if (saved_ < 0)
        return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    std::rewind(held_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, held_)) > 0)
        std::fwrite(buffer, 1, n, stderr);
    std::fflush(stderr);
}

void HeldStderr::keep_back()
{
    if (saved_ < 0)
        return;
    // Late talk from a dead probe's threads goes nowhere rather than into a growing file.
    stderr_to_null();
    ::close(saved_);
    saved_ = -1;
}
