/*
 * Reads back what a suite run leaves in its results folder and finds the replays it still has
 * running. The folder readers list the *.json files directly in the folder and build a map from
 * them, so a folder without results gives an empty map. comparable_results goes through
 * results_in, while result_files looks only at each file's state and parses nothing.
 */
#include "support/suite_folders.h"

#include "tools/suite/suite_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

std::map<QString, ItemResult> results_in(const QString &folder)
{
    std::map<QString, ItemResult> found;
    for (const QFileInfo &f : QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        ItemResult r;
        EXPECT_TRUE(read_result(folder, f.completeBaseName(), r)) << f.filePath().toStdString();
        // Keyed by the item inside the result, not the file name; of two files naming one item,
        // the later listed wins.
        found[r.item] = r;
    }
    return found;
}

std::map<QString, QJsonObject> comparable_results(const QString &folder)
{
    std::map<QString, QJsonObject> c;
    for (const auto &[name, r] : results_in(folder))
        c[name] = comparable(r);
    return c;
}

std::map<QString, FileState> result_files(const QString &folder)
{
    std::map<QString, FileState> files;
    for (const QFileInfo &f : QDir(folder).entryInfoList({QStringLiteral("*.json")}, QDir::Files))
        files[f.fileName()] = file_state(f.filePath());
    return files;
}

std::vector<pid_t> replays_of(pid_t suite)
{
    std::vector<pid_t> replays;
    for (const QFileInfo &f : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const pid_t pid = static_cast<pid_t>(f.fileName().toLongLong(&number));
        QFile stat(f.filePath() + QStringLiteral("/stat")), cmdline(f.filePath() + QStringLiteral("/cmdline"));
        // A process can end between the listing and the opens, so a failed open means skipping it,
        // as for entries such as /proc/self.
        if (!number || !stat.open(QIODevice::ReadOnly) || !cmdline.open(QIODevice::ReadOnly))
            continue;
        // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        // The +2 steps over ") ", which puts the state at index 0 and the parent at index 1: "12
        // (a b) S 7 1" gives "S", "7", "1".
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // The arguments in cmdline are separated by zero bytes, so the first piece is the
        // program's path.
        const QByteArray program = cmdline.readAll().split('\0').front();
        if (fields.size() > 1 && fields[1].toLongLong() == suite && program.endsWith("/camera-check-replay"))
            replays.push_back(pid);
    }
    return replays;
}
