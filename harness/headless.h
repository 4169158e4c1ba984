// The headless set-up that every test, benchmark, fuzzer and the replay tool share: the
// offscreen platform, folders of the process's own, the prompts kept from decoding, and the
// window's timers in the caller's hands.
#pragma once

#include <QString>

#include <memory>
#include <string>

class MainWindow;
class QApplication;
class QTemporaryDir;

// Chooses the offscreen platform unless QT_QPA_PLATFORM or a -platform argument names one.
// Call before the application object exists.
void prefer_offscreen(int argc, char **argv);

// What becomes of the prompts the station plays.
enum class PromptAudio {
    // No MP3 decoder at all: each prompt fails in the player, nothing ever decodes and nothing
    // is said about it on the console. For the tools (the replay, benchmarks, fuzzers), which
    // never look at the player. The player's state then depends on how fast the failure
    // arrives, so tests do not use it.
    Undecoded,
    // Every prompt decodes, as on the line, into GStreamer's clocked null sink: the player
    // changes state, reports durations and advances its position in real time, and nothing
    // reaches a sound device or depends on a sound server. A decode must not outlive the
    // process: end_process_quietly() stops the player before any exit. For every test process.
    NullSink,
};

// Sets GStreamer's feature ranks for `audio` (and keeps JACK out, as the station does), for
// this process and the children it starts. Call before the first media player exists.
void set_prompt_audio(PromptAudio audio);

// Folders of this process's own, removed at the end (folders a test made read-only too).
class ScratchFolders
{
public:
    enum Use {
        // Only a settings home (XDG_CONFIG_HOME and QSettings' user scope): the counter store
        // goes there; the working folder and the temporary folder stay as they are. Both uses
        // also give the process a runtime folder (XDG_RUNTIME_DIR) when it has none.
        SettingsOnly,
        // A settings home, a temporary folder (TMPDIR: prompt copies and whatever children
        // write) and a working folder that becomes the current one ("Master.txt", "find.png").
        WholeProcess,
    };
    // `name` prefixes the folder. With `share_variable`, a child process (a death test re-runs
    // its binary) finds the parent's folder in that environment variable and uses it too; the
    // parent alone removes it.
    ScratchFolders(const QString &name, Use use, const char *share_variable = nullptr);
    ~ScratchFolders();
    ScratchFolders(const ScratchFolders &) = delete;
    ScratchFolders &operator=(const ScratchFolders &) = delete;

    bool valid() const { return valid_; }
    QString path() const { return path_; }

private:
    std::unique_ptr<QTemporaryDir> owned_;
    QString path_;
    bool valid_ = false;
};

// The headless process of a test, a benchmark, a fuzzer or a tool, made in this order: the
// platform (prefer_offscreen), the prompts' audio (set_prompt_audio), the folders
// (ScratchFolders), the application object. Use the process only when valid().
class HeadlessProcess
{
public:
    HeadlessProcess(int &argc, char **argv, const QString &name, ScratchFolders::Use use, PromptAudio audio,
                    const char *share_variable = nullptr);
    ~HeadlessProcess();

    bool valid() const { return folders_ && folders_->valid(); }
    QString folder() const { return folders_ ? folders_->path() : QString(); }
    // Removes the folders before the application object goes (the end of a test process).
    void remove_folders() { folders_.reset(); }

private:
    std::unique_ptr<ScratchFolders> folders_;
    std::unique_ptr<QApplication> app_;
};

// Stops the player now and waits for its StoppedState; false when it never came. Nothing to do
// (true) without a player or without the application object.
bool quiet_prompts();

// The end of a test process: the player stopped (quiet_prompts), the output flushed, leaks
// checked under the sanitizers, then _exit(status). Exit-time teardown (static destructors,
// Qt unloading its media plug-in) is skipped: it raced GStreamer's own threads and aborted a
// process now and then, after its tests had passed.
[[noreturn]] void end_process_quietly(int status);
// Once the window exists, in a test process: an exit() from anywhere (the exit button's
// exit(1), a death test's child) ends through end_process_quietly with that status.
void end_quietly_at_exit();

// Stops the window's two 100 ms timers: the caller runs their slots with tick().
void take_over_timers();
// One 100 ms period of the stopped timers: main1() then update(), as their signals run them.
bool tick(MainWindow &window);
