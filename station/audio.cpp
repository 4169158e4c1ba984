// The spoken prompts and the alarm, all through one media player.
#include "station/audio.h"

#include "core/station_state.h"
#include "core/master_file.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QMediaContent>
#include <QMediaPlayer>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

QMediaPlayer *media_player;

namespace {

const QString copies_prefix = QStringLiteral("camera-check-prompts-");

// A station that was killed, crashed or lost power left its copies behind: remove the folders
// of ours whose process is gone, so a line PC's temporary folder does not fill up over the
// months. Another user's folders, links and folders of a live process are left alone.
void remove_stale_copies()
{
    const QRegularExpression name(QStringLiteral("^") + copies_prefix + QStringLiteral("([0-9]+)-[^/]+$"));
    QDirIterator entries(QDir::tempPath(), {copies_prefix + QLatin1Char('*')},
                         QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        entries.next();
        const QFileInfo folder = entries.fileInfo();
        const QRegularExpressionMatch match = name.match(folder.fileName());
        if (!match.hasMatch() || folder.isSymLink() || !folder.isDir() || folder.ownerId() != getuid())
            continue;
        bool number = false;
        const qlonglong pid = match.captured(1).toLongLong(&number);
        if (!number || pid <= 0 || pid != static_cast<pid_t>(pid))
            continue;
        if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        QDir(folder.absoluteFilePath()).removeRecursively();
    }
}

} // namespace

QString prompt_copies_name_start()
{
    return copies_prefix + QString::number(getpid()) + QLatin1Char('-');
}

QUrl prompt_medium(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (parsed.scheme() != QLatin1String("qrc"))
        return parsed;
    QFile resource(QLatin1Char(':') + parsed.path());
    if (!resource.open(QIODevice::ReadOnly))
        return parsed;
    const QByteArray content = resource.readAll();

    // Removed when the process ends, also through the exit button's exit(1); a process that
    // is killed leaves it to the next one's sweep.
    static std::unique_ptr<QTemporaryDir> copies;
    static QHash<QString, QString> copied;  // URL -> path of its copy
    if (!copies) {
        remove_stale_copies();
        // Named after this process, so that a later station can tell when it is gone.
        copies = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + prompt_copies_name_start()
                                                 + QStringLiteral("XXXXXX"));
    }
    if (!copies->isValid())
        return parsed;
    auto known = copied.find(url);
    if (known == copied.end())
        known = copied.insert(url, copies->filePath(QString::number(copied.size()) + QLatin1Char('-')
                                                    + parsed.fileName()));
    const QString &copy = known.value();

    // A cleaner of the temporary folder may have removed the copy, or its folder, while the
    // station runs; anything else may have changed it. Checked before every play (the prompts
    // are small) and written again, so that the alarm is never silent for want of its file.
    QFile on_disk(copy);
    const bool intact = on_disk.open(QIODevice::ReadOnly) && on_disk.size() == content.size()
        && on_disk.readAll() == content;
    on_disk.close();
    if (!intact
        && !(QDir().mkpath(copies->path())
             && replace_file(copy, QIODevice::WriteOnly,
                             [&content](QIODevice &out) { return out.write(content) == content.size(); })))
        return parsed;
    return QUrl::fromLocalFile(copy);
}

void play_prompt(const QString &url)
{
    media_player->stop();
    media_player->setMedia(QMediaContent(prompt_medium(url)));
    media_player->play();
}

void stop_prompt()
{
    media_player->stop();
}
