// The prompts as they are heard: decoded by the real media back end and played to a null
// output.
#include "inspection/audio.h"
#include "support/station_fixture.h"

#include <QMediaContent>
#include <QMediaPlayer>
#include <QSignalSpy>
#include <gmock/gmock.h>

#include <unistd.h>

namespace {

// Read by GStreamer when the process makes its first player. Every sound output is ranked out,
// so the automatic audio sink falls back to its null sink, which keeps the clock: a prompt
// plays in real time and nobody hears it. The MP3 decoders keep their ranks, whatever the test
// was started with.
void use_null_audio_output()
{
    qputenv("GST_PLUGIN_FEATURE_RANK",
            "alsasink:NONE,pulsesink:NONE,jackaudiosink:NONE,osssink:NONE,oss4sink:NONE,"
            "pipewiresink:NONE,openalsink:NONE,sdlaudiosink:NONE");
    qunsetenv("QT_GSTREAMER_PLAYBIN_AUDIOSINK");
}

} // namespace

// Every prompt decodes to its end without a GStreamer CRITICAL on stderr: a LAME tag whose
// delay trims away an MPEG-2 file's whole first frame made the MP3 decoder ask for an empty
// buffer, on every start of the station.
TEST(PromptDecoding, EveryPromptDecodesToItsEndWithoutACritical)
{
    const auto decode_every_prompt = [] {
        use_null_audio_output();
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
