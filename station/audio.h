#pragma once

#include <QString>
#include <QUrl>

// The medium the player is given for a prompt's URL. A compiled-in prompt ("qrc:...") is
// played from a copy of the resource on disk: GStreamer pulls a qrc: stream through the GUI
// thread, and stopping or replacing such a medium from a slot can deadlock the player against
// that thread or abort inside its demuxer. The copies live in a temporary folder named after
// the process; the first prompt also removes the folders that stations which are gone left
// behind. Each call checks the copy against the resource and writes it again when it is
// missing or differs. Any other URL, or a resource that cannot be copied, is used as it is.
QUrl prompt_medium(const QString &url);

// The start of the name of this process's folder of prompt copies in the temporary folder:
// the rest is made up when the folder is.
QString prompt_copies_name_start();

// The one media player (media_player) stopped, given the prompt's medium and started.
void play_prompt(const QString &url);
void stop_prompt();
