// The prompt slots: every prompt and the alarm go through the one media player.
#include "station/mainwindow.h"
#include "core/station_state.h"
#include "station/audio.h"

#include <QEventLoop>
#include <QMediaPlayer>
#include <QTimer>

void MainWindow::on_Unlock_clicked()
{
    media_player->stop();
}

void MainWindow::play_mp3(QString mp3)
{
    play_prompt(mp3);
}

void MainWindow::delay(int millisecondsWait)
{
    QEventLoop loop;
    QTimer timer;
    connect(&timer, SIGNAL(timeout()), &loop, SLOT(quit()));
    if (millisecondsWait < 0) {
        // No wait to make: serve what is pending once and return.
        loop.processEvents(QEventLoop::AllEvents);
        return;
    }
    timer.start(millisecondsWait);
    loop.exec();
}
