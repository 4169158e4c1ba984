// The prompts as they are heard: decoded by the real media back end and played to a null
// output in real time, also after their copies on disk were removed or changed.
#include "station/audio.h"
#include "harness/headless.h"
#include "support/station_fixture.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMediaContent>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>
#include <gmock/gmock.h>

#include <functional>
#include <unistd.h>

namespace {

const QString alarm_prompt = QStringLiteral("qrc:/new/prefix1/img/canh_bao.mp3");

// Serves events until `done` holds or `timeout_ms` have passed; true when it holds.
bool serve_events_until(const std::function<bool()> &done, int timeout_ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeout_ms)
            return false;
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

class AlarmCopyTest : public StationTest
{
protected:
    // The harness plays every prompt to GStreamer's null sink, in real time.
    void SetUp() override
    {
        StationTest::SetUp();
        ui->wait_input->setValue(10);  // presence after 1 frame
        ui->wait_ng->setValue(10);     // NG after 1 frame without a match
        click(ui->config_save);
    }
    void TearDown() override
    {
        EXPECT_TRUE(quiet_prompts());
        StationTest::TearDown();
    }

    struct Heard {
        QString prompt;             // on the player once the part has stood a few frames
        QMediaPlayer::State state;  // after the wait for the position to advance
        qint64 position;            // ms
        QMediaPlayer::State after_part_left;
    };

    // One NG part through the real cycle: frames of a part without its mark, each followed by
    // a timer period, then bare conveyor until the station is empty again.
    Heard one_ng_part()
    {
        Heard heard{};
        cv::Mat picture = part;
        run_frames(camera, picture, 12, [&](int n) {
            if (n == 0 && check_on == 0)
                click(ui->Start);  // enabled once the camera is open
            tick();
            if (n == 6) {
                heard.prompt = prompt_on_player();
                serve_events_until([] { return media_player->state() != QMediaPlayer::PlayingState
                                               || media_player->position() >= 300; },
                                   10000);
                heard.state = media_player->state();
                heard.position = media_player->position();
                picture = empty;  // the part leaves
            }
        });
        tick();
        heard.after_part_left = media_player->state();
        return heard;
    }

    SimCamera camera{SimulatedLine(), SimCamera::Pacing::Driven};
    // Dark everywhere: a part in the start region and an all-black check region, which can
    // never match. The bare conveyor is bright.
    const cv::Mat part{480, 640, CV_8UC3, cv::Scalar::all(10)};
    const cv::Mat empty{480, 640, CV_8UC3, cv::Scalar::all(230)};
};

TEST_F(AlarmCopyTest, AlarmIsHeardAfterItsCopyWasRemovedOrChanged)
{
    const Heard first = one_ng_part();
    ASSERT_EQ(first.prompt, alarm_prompt);
    ASSERT_EQ(first.state, QMediaPlayer::PlayingState);
    ASSERT_GE(first.position, 300);
    const QString copy = media_player->media().request().url().toLocalFile();
    const QByteArray alarm = read_file(QStringLiteral(":/new/prefix1/img/canh_bao.mp3"));
    ASSERT_EQ(read_file(copy), alarm);

    struct Damage {
        const char *name;
        std::function<bool()> apply;
    };
    const Damage damages[] = {
        {"copy removed", [&] { return QFile::remove(copy); }},
        {"folder of the copies removed", [&] { return QDir(QFileInfo(copy).path()).removeRecursively(); }},
        {"copy cut short", [&] { return QFile(copy).resize(4096); }},
        {"copy overwritten with as many other bytes",
         [&] {
             QFile f(copy);
             return f.open(QIODevice::WriteOnly) && f.write(QByteArray(alarm.size(), '\x55')) == alarm.size();
         }},
    };
    int parts = 1;
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.name);
        ASSERT_TRUE(d.apply());
        const Heard heard = one_ng_part();
        ++parts;
        EXPECT_EQ(heard.prompt, alarm_prompt);
        EXPECT_EQ(heard.state, QMediaPlayer::PlayingState);
        EXPECT_GE(heard.position, 300) << "the alarm's position did not advance";
        EXPECT_EQ(heard.after_part_left, QMediaPlayer::StoppedState);
        EXPECT_EQ(read_file(copy), alarm);
        EXPECT_EQ(ng_count, parts);
    }
}

} // namespace

// Every prompt decodes to its end without a GStreamer CRITICAL on stderr: a LAME tag whose
// delay trims away an MPEG-2 file's whole first frame made the MP3 decoder ask for an empty
// buffer, on every start of the station.
TEST(PromptDecoding, EveryPromptDecodesToItsEndWithoutACritical)
{
    const auto decode_every_prompt = [] {
        qputenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK", "fakesink");  // as fast as it decodes
        for (const char *name : {"chaomungcmr1.mp3", "ok.mp3", "canh_bao.mp3", "chaomungcmr.mp3", "ng.mp3", "ng2.mp3"}) {
            QMediaPlayer player;
            QSignalSpy status(&player, &QMediaPlayer::mediaStatusChanged);
            player.setMedia(QMediaContent(prompt_medium(QStringLiteral("qrc:/new/prefix1/img/") + QLatin1String(name))));
            player.play();
            while (player.mediaStatus() != QMediaPlayer::EndOfMedia && player.error() == QMediaPlayer::NoError
                   && status.wait(10000)) {
            }
            if (player.mediaStatus() != QMediaPlayer::EndOfMedia)
                return 1;
            player.stop();
        }
        return 0;
    };
    EXPECT_EXIT(_exit(decode_every_prompt()), ::testing::ExitedWithCode(0),
                ::testing::Not(::testing::HasSubstr("CRITICAL")));
}
