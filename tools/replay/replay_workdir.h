// A private working folder for a replay: the station reads "Master.txt" and "find.png" there
// exactly as it would at start-up, and whatever it writes (a taught region, a master image)
// stays there. The user's folder is never written.
#pragma once

#include "core/master_file.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class ReplayWorkdir
{
public:
    ~ReplayWorkdir();

    // Copies "Master.txt" and "find.png" (when there) from `source` into a new temporary folder
    // and makes it the working folder. `overrides` (index, value) change values of the copy of
    // "Master.txt"; without any it is copied byte for byte. False, with `error`, when the folder
    // cannot be made or a file cannot be copied.
    bool enter(const QString &source, const std::vector<std::pair<int, int>> &overrides, std::string &error);

    // The folder, empty before enter().
    QString path() const;
    // The working folder before enter() as given to it, where leave() returns.
    const QString &source() const { return source_; }
    // Back to the source folder; the private one is removed.
    void leave();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString source_;
    int source_fd_ = -1;
};

// `content` of a "Master.txt" with the given values replaced, read as the station reads it.
QByteArray master_text_with(const QByteArray &content, const std::vector<std::pair<int, int>> &overrides);
