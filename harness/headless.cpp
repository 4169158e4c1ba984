#include "harness/headless.h"

#include "station/station.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMediaPlayer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define CAMERA_CHECK_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAMERA_CHECK_LEAK_CHECK 1
#endif
#endif
#ifdef CAMERA_CHECK_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

void prefer_offscreen(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

void set_prompt_audio(PromptAudio audio)
{

    // Appended: the last rank given for a feature is the one that counts.
    QByteArray ranks = qgetenv("GST_PLUGIN_FEATURE_RANK");
    if (!ranks.isEmpty())
        ranks += ',';
    if (audio == PromptAudio::Undecoded)
        ranks += "mpg123audiodec:NONE,avdec_mp3:NONE,mad:NONE";
    else
        // No real sink left to choose: the automatic sink falls back to its null sink, which
        // keeps to the clock.
        ranks += "pulsesink:NONE,alsasink:NONE,osssink:NONE,oss4sink:NONE,openalsink:NONE,pipewiresink:NONE,"
                 "sdlaudiosink:NONE";
    ranks += ",jackaudiosink:NONE";
    setenv("GST_PLUGIN_FEATURE_RANK", ranks.constData(), 1);
}

ScratchFolders::ScratchFolders(const QString &name, Use use, const char *share_variable)
{
    if (share_variable)
        path_ = QString::fromLocal8Bit(qgetenv(share_variable));
    if (path_.isEmpty()) {
        owned_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + name + QStringLiteral("-XXXXXX"));
        if (!owned_->isValid())
            return;
        path_ = owned_->path();
        if (share_variable)
            setenv(share_variable, QFile::encodeName(path_).constData(), 1);
    }
    const QString config = path_ + QStringLiteral("/config");
    if (!QDir().mkpath(config))
        return;
    setenv("XDG_CONFIG_HOME", QFile::encodeName(config).constData(), 1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    // Without a runtime folder Qt warns once per process, and the sound server's client makes a
    // pulse-* folder of its own in the temporary folder and leaves it there: give it one that
    // goes with these folders. A session's own runtime folder (its display's socket) is kept.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString runtime = path_ + QStringLiteral("/runtime");
        if (!QDir().mkpath(runtime) || ::chmod(QFile::encodeName(runtime).constData(), 0700) != 0)
            return;
        setenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime).constData(), 1);
    }
    if (use == WholeProcess) {
        const QString tmp = path_ + QStringLiteral("/tmp");
        const QString work = path_ + QStringLiteral("/work");
        if (!QDir().mkpath(tmp) || !QDir().mkpath(work))
            return;
        setenv("TMPDIR", QFile::encodeName(tmp).constData(), 1);
        if (chdir(QFile::encodeName(work).constData()) != 0)
            return;
    }
    valid_ = true;
}

ScratchFolders::~ScratchFolders()
{
    if (!owned_ || !owned_->isValid())
        return;
    // Folders and files made read-only by a test must not keep the tree from being removed.
    // A folder is made writable and searchable before the walk enters it.
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = QFile::encodeName(path_).toStdString();
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status status = it->symlink_status(ec);
        if (ec || fs::is_symlink(status))
            continue;
        fs::permissions(it->path(),
                        fs::is_directory(status) ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::add, ec);
    }
    // Removed by bytes: QDir leaves behind what is named by bytes that are no valid text.
    fs::remove_all(root, ec);
}

HeadlessProcess::HeadlessProcess(int &argc, char **argv, const QString &name, ScratchFolders::Use use,
                                 PromptAudio audio, const char *share_variable)
{
    prefer_offscreen(argc, argv);
    set_prompt_audio(audio);
    folders_ = std::make_unique<ScratchFolders>(name, use, share_variable);
    if (folders_->valid())
        app_ = std::make_unique<QApplication>(argc, argv);
}

HeadlessProcess::~HeadlessProcess() = default;

bool quiet_prompts()
{
    QMediaPlayer *const media_player = Station::prompt_player();
    if (!media_player || !QCoreApplication::instance())
        return true;
    media_player->stop();
    if (media_player->state() == QMediaPlayer::StoppedState)
        return true;
    // The back end reports the stop through the signal; a player that never does is given up
    // on after a while rather than holding the process forever.
    QEventLoop loop;
    QObject::connect(media_player, &QMediaPlayer::stateChanged, &loop, [&loop](QMediaPlayer::State state) {
        if (state == QMediaPlayer::StoppedState)
            loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return media_player->state() == QMediaPlayer::StoppedState;
}

void end_process_quietly(int status)
{
    quiet_prompts();
    std::fflush(nullptr);
#ifdef CAMERA_CHECK_LEAK_CHECK
    __lsan_do_leak_check();  // the check the skipped exit would have run
#endif
    _exit(status);
}

void end_quietly_at_exit()
{
    // Registered once the window (and the first prompt's copy) exists, so it runs before the
    // handlers and destructors registered earlier; once only, however many windows are made.
    static const bool registered =
        on_exit([](int status, void *) { end_process_quietly(status); }, nullptr) == 0;
    (void)registered;
}

void take_over_timers()
{
    for (QTimer *timer : {Station::main1_timer(), Station::update_timer()})
        if (timer)
            timer->stop();
}

bool tick(MainWindow &window)
{
    return Station(window).tick();
}
