// The spoken prompts: the greeting at start, play_mp3, the Unlock button, delay(), and that the
// prompts the station plays really decode on this platform.
#include "station/audio.h"
#include "support/station_fixture.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMediaContent>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>

#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString greeting = QStringLiteral("qrc:/new/prefix1/img/chaomungcmr1.mp3");
const QString ok_prompt = QStringLiteral("qrc:/new/prefix1/img/ok.mp3");
const QString alarm_prompt = QStringLiteral("qrc:/new/prefix1/img/canh_bao.mp3");

QUrl current_media() { return media_player->media().request().url(); }

void run_events(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class AudioTest : public StationTest
{
protected:
    void play_mp3(const QString &url)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "play_mp3", Qt::DirectConnection, Q_ARG(QString, url)));
    }
    void delay(int ms)
    {
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "delay", Qt::DirectConnection, Q_ARG(int, ms)));
    }
};

TEST_F(AudioTest, GreetingIsTheFirstMediumAndThePlayerHasNoParent)
{
    ASSERT_NE(media_player, nullptr);
    EXPECT_EQ(media_player->parent(), nullptr);
    EXPECT_EQ(current_media(), prompt_medium(greeting));
    // The window going away leaves the player alone: it lives until the process ends.
    QMediaPlayer *const player = media_player;
    QSignalSpy destroyed(player, &QObject::destroyed);
    window.reset();
    EXPECT_EQ(destroyed.count(), 0);
    EXPECT_EQ(media_player, player);
}

TEST_F(AudioTest, PlayMp3SetsTheMediumAndPlaysIt)
{
    for (const QString &url : {ok_prompt, alarm_prompt, greeting}) {
        SCOPED_TRACE(url.toStdString());
        play_mp3(url);
        EXPECT_EQ(current_media(), prompt_medium(url));
        EXPECT_EQ(media_player->state(), QMediaPlayer::PlayingState);
    }
}

TEST_F(AudioTest, UnlockStopsWhateverPlays)
{
    // The greeting of start-up, then the alarm, then Unlock with nothing playing.
    ASSERT_EQ(current_media(), prompt_medium(greeting));
    ui->Unlock->click();
    EXPECT_EQ(media_player->state(), QMediaPlayer::StoppedState);

    play_mp3(alarm_prompt);
    ASSERT_EQ(media_player->state(), QMediaPlayer::PlayingState);
    const QString verdict = ui->KQ->text();
    ui->Unlock->click();
    EXPECT_EQ(media_player->state(), QMediaPlayer::StoppedState);
    // Only the sound stops: the medium, the verdict and the counters stay as they were.
    EXPECT_EQ(current_media(), prompt_medium(alarm_prompt));
    EXPECT_EQ(ui->KQ->text(), verdict);

    ui->Unlock->click();
    EXPECT_EQ(media_player->state(), QMediaPlayer::StoppedState);
    EXPECT_EQ(current_media(), prompt_medium(alarm_prompt));
}

// Without a sound device the prompts are silent; the station goes on as if they played.
TEST_F(AudioTest, PromptsNeverDisturbTheWindow)
{
    const QString info = ui->Info->text();
    window->show();
    for (const QString &url : {ok_prompt, alarm_prompt, greeting, QStringLiteral("qrc:/new/prefix1/img/missing.mp3")}) {
        play_mp3(url);
        run_events(300);
    }
    EXPECT_EQ(ui->Info->text(), info);
    EXPECT_TRUE(window->isVisible());
    ui->Unlock->click();
    EXPECT_EQ(media_player->state(), QMediaPlayer::StoppedState);
}

// delay() serves events while it waits: what is pending runs, and so do timers that fall due.
TEST_F(AudioTest, DelayServesEventsWhileItWaits)
{
    struct Case {
        int ms;
        bool waits;  // whether a timer due 10 ms later fires inside
    };
    for (const Case c : {Case{0, false}, Case{-5, false}, Case{50, true}}) {
        SCOPED_TRACE("delay(" + std::to_string(c.ms) + ")");
        QObject context;  // takes this case's timers with it
        bool posted_ran = false, soon_ran = false, late_ran = false;
        QTimer::singleShot(0, &context, [&] { posted_ran = true; });
        QTimer::singleShot(10, &context, [&] { soon_ran = true; });
        QTimer::singleShot(1000, &context, [&] { late_ran = true; });
        QElapsedTimer clock;
        clock.start();
        delay(c.ms);
        const qint64 waited = clock.elapsed();
        EXPECT_TRUE(posted_ran);
        EXPECT_FALSE(late_ran);  // returned long before a second
        if (c.waits) {
            EXPECT_TRUE(soon_ran);
            // A coarse timer, the default, may fire up to 5 % early.
            EXPECT_GE(waited, c.ms * 95 / 100);
        }
    }
}

// The window's inspection timers are served inside delay() too.
TEST_F(AudioTest, DelayKeepsTheInspectionTimersRunning)
{
    ASSERT_EQ(ui->time->text(), QStringLiteral("Time"));
    update_timer->start();
    delay(250);
    update_timer->stop();
    EXPECT_NE(ui->time->text(), QStringLiteral("Time"));
}

// The three prompts the station plays decode with the platform's media back end, to the
// lengths the cycle counts on.
TEST(AudioDecoding, PlayedPromptsDecodeToTheirLength)
{
    struct Case {
        const char *url;
        qint64 duration_ms;
    };
    for (const Case c : {Case{"qrc:/new/prefix1/img/chaomungcmr1.mp3", 2600}, Case{"qrc:/new/prefix1/img/ok.mp3", 800},
                         Case{"qrc:/new/prefix1/img/canh_bao.mp3", 22400}}) {
        SCOPED_TRACE(c.url);
        QMediaPlayer player;
        QEventLoop loop;
        QTimer give_up;
        give_up.setSingleShot(true);
        QObject::connect(&give_up, &QTimer::timeout, &loop, &QEventLoop::quit);
        auto check = [&] {
            const QMediaPlayer::MediaStatus s = player.mediaStatus();
            if (s == QMediaPlayer::InvalidMedia || player.error() != QMediaPlayer::NoError)
                loop.quit();
            if ((s == QMediaPlayer::LoadedMedia || s == QMediaPlayer::BufferedMedia) && player.duration() > 0)
                loop.quit();
        };
        QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, check);
        QObject::connect(&player, &QMediaPlayer::durationChanged, &loop, check);
        player.setMedia(QMediaContent(prompt_medium(QString::fromLatin1(c.url))));
        give_up.start(10000);
        loop.exec();
        EXPECT_EQ(player.error(), QMediaPlayer::NoError) << player.errorString().toStdString();
        EXPECT_TRUE(player.mediaStatus() == QMediaPlayer::LoadedMedia || player.mediaStatus() == QMediaPlayer::BufferedMedia)
            << "status " << player.mediaStatus();
        EXPECT_NEAR(player.duration(), c.duration_ms, 300);
    }
}

} // namespace

// Compiled-in prompts play from a copy on disk (a qrc: stream can hang the player): the copy
// holds the resource's very bytes, is made once, and anything else passes through unchanged.
TEST(PromptMedium, CompiledInPromptsPlayFromAnExactCopyOnDisk)
{
    for (const QString &url : {ok_prompt, alarm_prompt, greeting}) {
        const QUrl medium = prompt_medium(url);
        ASSERT_TRUE(medium.isLocalFile()) << medium.toString().toStdString();
        EXPECT_EQ(read_file(medium.toLocalFile()), read_file(QLatin1Char(':') + QUrl(url).path()));
        EXPECT_EQ(prompt_medium(url), medium);
    }
    EXPECT_NE(prompt_medium(ok_prompt), prompt_medium(alarm_prompt));
    const QString missing = QStringLiteral("qrc:/new/prefix1/img/missing.mp3");
    EXPECT_EQ(prompt_medium(missing), QUrl(missing));
    EXPECT_EQ(prompt_medium(QStringLiteral("file:///tmp/x.mp3")), QUrl(QStringLiteral("file:///tmp/x.mp3")));
}

// Copies left by a station that was killed are removed by the next station's first prompt:
// only folders of this user whose process is gone, never a link or a live station's folder.
TEST(PromptMedium, CopiesLeftByAStationThatIsGoneAreRemoved)
{
    const QString tmp = QDir::current().absoluteFilePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const pid_t gone = fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        _exit(0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const QString prefix = tmp + QStringLiteral("/camera-check-prompts-");
    const QString dead = prefix + QString::number(gone) + QStringLiteral("-aB3xYz");
    const QString live = prefix + QString::number(getppid()) + QStringLiteral("-aB3xYz");
    const QString unnamed = prefix + QStringLiteral("aB3xYz");
    const QString target = tmp + QStringLiteral("/kept");
    const QString link = prefix + QString::number(gone) + QStringLiteral("-link00");
    for (const QString &folder : {dead, live, unnamed, target}) {
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
        write_file(folder + QStringLiteral("/0-ok.mp3"), "x");
    }
    ASSERT_TRUE(QFile::link(target, link));
    // Root here, as in CI: a gone station's folder that another user owns stays as well.
    const QString foreign = prefix + QString::number(gone) + QStringLiteral("-other0");
    const bool as_root = geteuid() == 0;
    if (as_root) {
        ASSERT_TRUE(QDir().mkpath(foreign));
        ASSERT_EQ(chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }

    const QUrl medium = prompt_medium(ok_prompt);
    ASSERT_TRUE(medium.isLocalFile());
    EXPECT_TRUE(QFileInfo(medium.toLocalFile()).absolutePath().startsWith(prefix + QString::number(getpid()) + QLatin1Char('-')));
    EXPECT_FALSE(QFileInfo::exists(dead));
    for (const QString &folder : {live, unnamed, target})
        EXPECT_TRUE(QFileInfo::exists(folder + QStringLiteral("/0-ok.mp3"))) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo::exists(foreign), as_root);
}

// A JACK client keeps a lock under /dev/shm that a killed station would leave held, hanging the
// next start: the prompts must reach the sound output without ever opening JACK.
TEST_F(AudioTest, PromptsNeverOpenJack)
{
    const QString jack_db = QStringLiteral("/dev/shm/jack_db-%1").arg(getuid());
    if (QFileInfo::exists(jack_db))
        GTEST_SKIP() << "another program already uses JACK here";
    for (const QString &url : {ok_prompt, alarm_prompt})
        play_mp3(url);
    run_events(500);
    EXPECT_FALSE(QFileInfo::exists(jack_db));
}
