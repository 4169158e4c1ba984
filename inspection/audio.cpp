// The spoken prompts and the alarm, all through one media player.
#include "inspection/audio.h"

#include "app/mainwindow.h"
#include "app/station_state.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QMediaContent>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

#include <memory>

QMediaPlayer *media_player;

QUrl prompt_medium(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (parsed.scheme() != QLatin1String("qrc"))
        return parsed;

    // Removed when the process ends, also through the exit button's exit(1).
    static std::unique_ptr<QTemporaryDir> copies;
    static QHash<QString, QUrl> copied;
    const auto known = copied.constFind(url);
    if (known != copied.constEnd())
        return known.value();

    if (!copies)
        copies = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/camera-check-prompts-XXXXXX"));
    const QString resource = QLatin1Char(':') + parsed.path();
    const QString copy = copies->filePath(QString::number(copied.size()) + QLatin1Char('-') + parsed.fileName());
    if (!copies->isValid() || !QFile::exists(resource) || !QFile::copy(resource, copy))
        return parsed;
    const QUrl medium = QUrl::fromLocalFile(copy);
    copied.insert(url, medium);
    return medium;
}

void MainWindow::play_prompt(const QString &url)
{
    media_player->stop();
    media_player->setMedia(QMediaContent(prompt_medium(url)));
    media_player->play();
}

void MainWindow::stop_prompt()
{
    media_player->stop();
}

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
