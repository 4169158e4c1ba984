// A footage library: a folder of items, one subfolder each, every item one footage (a video
// file, a folder of numbered images or a session folder) with the verdicts it must get.
#pragma once

#include "core/master_file.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

extern const char expected_file_name[];  // "expected.txt"
extern const char options_file_name[];   // "options.txt"
extern const char find_file_name[];      // "find.png"

struct SuiteItem {
    QString name;      // the subfolder's name
    QString folder;    // absolute
    QString footage;   // absolute: the video file, image folder or session folder
    QString expected;  // absolute path of its expected.txt
    QString master;    // the Master.txt it is judged with (its own, else the library's)
    QString find;      // the find.png it is judged with (its own, else the library's; may not exist)
    QStringList options;  // replay options (its own options.txt, else the library's)
    // Judged with the library's own Master.txt and find.png and no --set of its own: only such
    // items share the library's values, so only they take part in joint windows.
    bool library_values = false;
    QString problem;  // why the item cannot run at all; empty when it can
};

struct SuiteLibrary {
    QString folder;  // absolute
    QString master;  // the library's Master.txt (may not exist)
    QString find;    // the library's find.png (may not exist)
    std::vector<SuiteItem> items;  // in name order
};

// Reads the library's items. False, with `error`, when `folder` is no readable folder or holds
// no item. An item that is malformed (no footage, two of them, no expected.txt, an option the
// suite gives itself) is listed with its `problem`: it fails alone.
bool read_library(const QString &folder, SuiteLibrary &library, std::string &error);

// The options of an options.txt: whitespace-separated words, a line at a time; blank lines and
// lines starting with '#' are skipped. False, with `error`, when it cannot be read.
bool read_options_file(const QString &path, QStringList &options, std::string &error);

// The library's values: its Master.txt, read as the station reads it.
ConfigValues library_values(const SuiteLibrary &library);
