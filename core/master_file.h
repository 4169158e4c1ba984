#pragma once

#include "core/config_table.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <array>
#include <functional>

extern const char master_file_name[];  // "Master.txt", relative: it lives in the working folder

// Reads the five lines by position from `in`, lines of any length, and nothing after the fifth;
// labels are skipped, fields convert like QString::toInt of their UTF-8 text (anything that is
// not an int gives 0). A line or field that is missing keeps `fallback`.
ConfigValues read_master_text(QIODevice &in, const ConfigValues &fallback);
ConfigValues parse_master_text(const QByteArray &content, const ConfigValues &fallback);

// The five lines, "\n" after each of the first four, nothing after the fifth.
QString format_master_text(const ConfigValues &values);

// Replaces `path` with what `write` puts on the device (opened with `mode`; `write` returns
// false when it could not write it all). The new content goes to a temporary file in the same
// folder that is flushed and renamed over the old one, so a save that fails or is cut short
// leaves the previous file whole. A folder that takes no new file gets the file written in
// place instead, where a failure midway can leave it cut short. Returns false when the file
// could not be written; nothing is reported.
bool replace_file(const QString &path, QIODevice::OpenMode mode, const std::function<bool(QIODevice &)> &write);

// Rewrites `path` with `text` (UTF-8, no byte-order mark) by replace_file and leaves it
// read-only.
bool write_protected_file(const QString &path, const QString &text);
