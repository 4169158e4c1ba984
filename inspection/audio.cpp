// The spoken prompts and the alarm, all through one media player.
#include "inspection/audio.h"

#include "app/station_state.h"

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

QUrl prompt_medium(const QString &url)
{
    const QUrl parsed(url, QUrl::TolerantMode);
    if (parsed.scheme() != QLatin1String("qrc"))
        return parsed;

    // Removed when the process ends, also through the exit button's exit(1); a process that
    // is killed leaves it to the next one's sweep.
    static std::unique_ptr<QTemporaryDir> copies;
    static QHash<QString, QUrl> copied;
    const auto known = copied.constFind(url);
    if (known != copied.constEnd())
        return known.value();

    if (!copies) {
        remove_stale_copies();
        // Named after this process, so that a later station can tell when it is gone.
        copies = std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/') + copies_prefix
                                                 + QString::number(getpid()) + QStringLiteral("-XXXXXX"));
    }
    const QString resource = QLatin1Char(':') + parsed.path();
    const QString copy = copies->filePath(QString::number(copied.size()) + QLatin1Char('-') + parsed.fileName());
    if (!copies->isValid() || !QFile::exists(resource) || !QFile::copy(resource, copy))
        return parsed;
    const QUrl medium = QUrl::fromLocalFile(copy);
    copied.insert(url, medium);
    return medium;
}
