// SIGTERM and SIGINT end a replay as they would any process, but never leave its temporary
// folders behind: a thread of its own takes the signals, removes the folders named here, and
// ends the process by the same signal.
#pragma once

#include <QString>

// Call first in main, before any thread exists: the signals are blocked in every thread made
// after, and taken by the one this starts.
void remove_folders_on_signal();

// A temporary folder to remove should a signal end the process.
void remove_on_signal(const QString &folder);
// Every entry of `folder` whose name begins with `name_start` (one made later, whose name is
// not known yet), the same.
void remove_on_signal(const QString &folder, const QString &name_start);
