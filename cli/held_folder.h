// A path from the command line is bytes in the local 8-bit encoding. Qt names files through
// QString, which keeps only what is valid text: a folder whose name is not is opened once by its
// bytes and named from then on as /proc/self/fd/N, which every QString and OpenCV call takes.
#pragma once

#include <QString>

#include <string>

class HeldFolder
{
public:
    HeldFolder() = default;
    ~HeldFolder();
    HeldFolder(const HeldFolder &) = delete;
    HeldFolder &operator=(const HeldFolder &) = delete;

    // Holds the existing folder `bytes`; false, with the system's reason, when it is none.
    bool open(const std::string &bytes, std::string &error);
    // The folder as Qt can name it, from the root: its path where that is valid text, else the
    // held one.
    const QString &path() const { return path_; }
    const std::string &bytes() const { return bytes_; }

private:
    int fd_ = -1;
    QString path_;
    std::string bytes_;
};

// The folder this process works in, as Qt can name it (QDir::currentPath() loses bytes that are
// no valid text, and a folder named by them could not be returned to).
class HeldWorkingFolder
{
public:
    HeldWorkingFolder();
    // Back into it; false when it cannot be entered any more.
    bool enter() const;

private:
    HeldFolder folder_;
};

// Whether Qt can name `bytes` as they are.
bool names_as_text(const std::string &bytes);

// A path as the user named it: a held folder's own bytes in place of /proc/self/fd/N.
std::string shown_path(const QString &path);
