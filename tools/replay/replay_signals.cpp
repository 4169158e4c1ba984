/*
 * Blocks SIGTERM and SIGINT and leaves a detached thread waiting for them in sigwait, so the
 * removal runs as ordinary code that may lock and allocate, which a signal handler may not. Exact
 * folders and name beginnings can be registered from other threads meanwhile; one mutex guards
 * both lists. When a signal arrives, the thread deletes what is listed and then raises that signal
 * again.
 */
#include "tools/replay/replay_signals.h"

#include <QFile>

#include <csignal>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

std::mutex folders_lock;
std::vector<std::string> &folders()
{
    static std::vector<std::string> named;
    return named;
}
// (folder, name start)
std::vector<std::pair<std::string, std::string>> &name_starts()
{
    static std::vector<std::pair<std::string, std::string>> named;
    return named;
}

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void remove_folders_on_signal()
{
    const sigset_t set = ending_signals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0)
        return;
    std::thread([set] {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            return;
        {
            // Held to the end: a folder named meanwhile waits, and is gone with the process.
            std::lock_guard<std::mutex> hold(folders_lock);
            // With an error_code a failed removal does not throw, and the loops go on to the next
            // entry.
            std::error_code ec;
            for (const std::string &folder : folders())
                std::filesystem::remove_all(folder, ec);
            for (const auto &[folder, start] : name_starts())
                for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
                    if (it->path().filename().string().rfind(start, 0) == 0)
                        std::filesystem::remove_all(it->path(), ec);
            // Ended by the signal itself, as without this thread.
            std::signal(signal, SIG_DFL);
            // raise() targets the calling thread, which has the signal blocked too, so it is
            // unblocked here, after the default action is restored.
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, signal);
            pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            raise(signal);
        }
    }).detach();
}

void remove_on_signal(const QString &folder)
{
    if (folder.isEmpty())
        return;
    std::lock_guard<std::mutex> hold(folders_lock);
    folders().push_back(QFile::encodeName(folder).toStdString());
}

// An empty `name_start` would match every entry of `folder`.
void remove_on_signal(const QString &folder, const QString &name_start)
{
    std::lock_guard<std::mutex> hold(folders_lock);
    name_starts().emplace_back(QFile::encodeName(folder).toStdString(), QFile::encodeName(name_start).toStdString());
}
