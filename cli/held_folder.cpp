/*
 * Keeps a folder open by descriptor when its name may not survive Qt's text conversion, and maps
 * the resulting /proc/self/fd path back to the user's bytes for messages. HeldFolder::open()
 * chooses between the real path and the descriptor path, and registers only the latter in a
 * mutex-guarded list. shown_path() searches that list, and the destructor removes the entry.
 */
#include "cli/held_folder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The held folders' names, to show them as given.
std::mutex held_mutex;
std::vector<std::pair<QString, std::string>> held_names;

// The working folder's bytes, empty when the system cannot say.
std::string working_folder_bytes()
{
    // ERANGE means the buffer was too small, so it doubles from 256 bytes up to 1 MiB; another
    // error ends the search.
    for (std::size_t size = 256; size <= (1u << 20); size *= 2) {
        std::string buffer(size, '\0');
        if (::getcwd(buffer.data(), buffer.size()))
            return buffer.c_str();
        if (errno != ERANGE)
            break;
    }
    return {};
}

} // namespace

bool names_as_text(const std::string &bytes)
{
    const QByteArray raw = QByteArray::fromStdString(bytes);
    // Bytes that do not decode come back changed, so the round trip compares unequal.
    return QFile::encodeName(QFile::decodeName(raw)) == raw;
}

HeldFolder::~HeldFolder()
{
    if (fd_ < 0)
        return;
    {
        // The name goes before the descriptor is closed: the system may give the same number to
        // another folder at once.
        const std::lock_guard<std::mutex> lock(held_mutex);
        for (auto it = held_names.begin(); it != held_names.end(); ++it)
            if (it->first == path_) {
                held_names.erase(it);
                break;
            }
    }
    ::close(fd_);
}

bool HeldFolder::open(const std::string &bytes, std::string &error)
{
    const int fd = ::open(bytes.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = bytes + ": " + std::strerror(errno);
        return false;
    }
    // The earlier folder is released only after the new one opened, so a failed call leaves the
    // object as it was.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    bytes_ = bytes;
    // Named from the root: the tools leave the folder they started in for working folders of
    // their own.
    const std::string absolute = !bytes.empty() && bytes[0] == '/' ? bytes : working_folder_bytes() + "/" + bytes;
    if (names_as_text(absolute)) {
        path_ = QDir::cleanPath(QFile::decodeName(QByteArray::fromStdString(absolute)));
        return true;
    }
    path_ = QStringLiteral("/proc/self/fd/%1").arg(fd_);
    const std::lock_guard<std::mutex> lock(held_mutex);
    held_names.emplace_back(path_, bytes_);
    return true;
}

HeldWorkingFolder::HeldWorkingFolder()
{
    std::string error;
    folder_.open(".", error);
}

bool HeldWorkingFolder::enter() const
{
    return !folder_.path().isEmpty() && QDir::setCurrent(folder_.path());
}

std::string shown_path(const QString &path)
{
    {
        const std::lock_guard<std::mutex> lock(held_mutex);
        // The slash keeps /proc/self/fd/1 from matching /proc/self/fd/12.
        for (const auto &[alias, bytes] : held_names)
            if (path == alias || path.startsWith(alias + QLatin1Char('/')))
                return bytes + QFile::encodeName(path.mid(alias.size())).toStdString();
    }
    return QFile::encodeName(path).toStdString();
}
