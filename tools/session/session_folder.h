// The folder a recorder writes a session into, claimed for that recorder alone: made if it is
// missing, locked (flock on its session.lock) for as long as the claim lives, and refused when
// it holds any file of a session already, so that no recording ever lands on files it did not
// make, nor two recorders interleave their lines in one folder.
#pragma once

#include <QString>

#include <string>

class SessionFolder
{
public:
    SessionFolder() = default;
    ~SessionFolder();
    SessionFolder(const SessionFolder &) = delete;
    SessionFolder &operator=(const SessionFolder &) = delete;

    // Makes `folder` and its parents and locks it. False, with the reason, when it cannot be
    // made, another recorder holds it, or it holds a file of a session (a link by such a name
    // included, whatever it points to).
    bool claim(const QString &folder, std::string &error);

private:
    int lock_fd_ = -1;
};
