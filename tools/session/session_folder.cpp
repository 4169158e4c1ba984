#include "tools/session/session_folder.h"

#include "core/session_format.h"
#include "cli/held_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

SessionFolder::~SessionFolder()
{
    if (lock_fd_ >= 0)
        ::close(lock_fd_);  // and with it the lock
}

bool SessionFolder::claim(const QString &folder, std::string &error)
{
    const std::string named = "\"" + shown_path(folder) + "\"";
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        // QDir says no more than that it failed: ask the system for the reason.
        const int e = ::mkdir(QFile::encodeName(folder).constData(), 0755) == 0 ? 0 : errno;
        error = "cannot create the session folder " + named + (e ? std::string(": ") + std::strerror(e) : std::string());
        return false;
    }
    const QByteArray lock = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(session_lock_file_name));
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    // A lock file of our own making says nobody recorded here; one that was there already
    // belongs to a recorder that is still at it, or to a session it left behind.
    bool made = true;
    int fd = ::open(lock.constData(), flags | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = ::open(lock.constData(), flags);
    }
    if (fd < 0) {
        const int e = errno;
        error = e == ELOOP ? named + " already holds a session"
                           : "cannot lock the session folder " + named + ": " + std::strerror(e);
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        error = e == EWOULDBLOCK ? named + " is in use by another recorder"
                                 : "cannot lock the session folder " + named + ": " + std::strerror(e);
        return false;
    }
    bool holds_session = !made;
    const QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : names)
        if (name != QLatin1String(session_lock_file_name) && is_session_file_name(name))
            holds_session = true;
    if (holds_session) {
        if (made)
            ::unlink(lock.constData());
        ::close(fd);
        error = named + " already holds a session";
        return false;
    }
    lock_fd_ = fd;
    return true;
}
