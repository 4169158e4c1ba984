/*
 * Gives a replay a temporary folder as its current directory: enter() copies the input files
 * there, applies the overrides to the master text and switches to it last. leave(), which the
 * destructor also runs, switches back before the folder is deleted. The current directory belongs
 * to the whole process, so relative paths in every thread follow both switches.
 */
#include "tools/replay/replay_workdir.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

ReplayWorkdir::~ReplayWorkdir()
{
    leave();
}

QByteArray master_text_with(const QByteArray &content, const std::vector<std::pair<int, int>> &overrides)
{
    ConfigValues values = parse_master_text(content, default_config());
    // Applied in order, so a later override of the same index wins: {3, 10} then {3, 20} leaves
    // 20. Each index must lie within ConfigValues.
    for (const auto &o : overrides)
        values[static_cast<size_t>(o.first)] = o.second;
    return format_master_text(values).toUtf8();
}

bool ReplayWorkdir::enter(const QString &source, const std::vector<std::pair<int, int>> &overrides,
                          std::string &error)
{
    dir_ = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/camera-check-replay-work-XXXXXX"));
    if (!dir_->isValid()) {
        error = "cannot make a temporary working folder";
        // With no folder held, path() stays empty and leave() has nothing to undo.
        dir_.reset();
        return false;
    }
    source_ = source;
    // Held open, to return to by itself: a folder whose name is no valid text in the locale
    // cannot be named again through QString.
    source_fd_ = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const QString master = QString::fromLatin1(master_file_name);
    for (const QString &name : {master, QString::fromLatin1("find.png")}) {
        QFile from(QDir(source_).filePath(name));
        if (!from.exists())
            continue;
        if (!from.open(QIODevice::ReadOnly)) {
            error = "cannot read " + QFile::encodeName(from.fileName()).toStdString();
            // From here on a failure leaves dir_ set, so leave() or the destructor still removes
            // the half-filled folder.
            return false;
        }
        QByteArray content = from.readAll();
        if (name == master && !overrides.empty())
            content = master_text_with(content, overrides);
        QFile to(dir_->filePath(name));
        // flush() forces buffered bytes out, so a full disk is noticed here; close() returns no
        // result.
        if (!to.open(QIODevice::WriteOnly) || to.write(content) != content.size() || !to.flush()) {
            error = "cannot write " + QFile::encodeName(to.fileName()).toStdString();
            return false;
        }
        to.close();
        // As the station leaves it: read-only between saves.
        if (name == master)
            to.setPermissions(QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup
                              | QFileDevice::ReadOther);
    }
    if (!QDir::setCurrent(dir_->path())) {
        error = "cannot enter " + QFile::encodeName(dir_->path()).toStdString();
        return false;
    }
    return true;
}

QString ReplayWorkdir::path() const
{
    return dir_ ? dir_->path() : QString();
}

void ReplayWorkdir::leave()
{
    // Makes a second call do nothing, as when the destructor follows an explicit leave().
    if (!dir_)
        return;
    if (source_fd_ >= 0) {
        if (::fchdir(source_fd_) != 0)
            QDir::setCurrent(source_);
        ::close(source_fd_);
        source_fd_ = -1;
    } else {
        QDir::setCurrent(source_);
    }
    dir_.reset();
}
