// Runs the built camera-check-replay and reads its JSON lines.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <map>
#include <QStringList>

#include <ostream>
#include <string>
#include <vector>

extern const QString replay_binary;

struct Verdict {
    std::string verdict;
    long long frame;
    long long tick;  // m: the tick at m / 10 s of footage time

    bool operator==(const Verdict &o) const { return verdict == o.verdict && frame == o.frame && tick == o.tick; }
};

void PrintTo(const Verdict &v, std::ostream *os);
std::string verdict_names(const std::vector<Verdict> &verdicts);

struct Replay {
    int status = -1;
    QByteArray out, err;
    QByteArray verdict_lines;  // stdout without the summary, whose timings vary
    std::vector<Verdict> verdicts;
    std::vector<QJsonObject> unjudged;  // the parts that left without a verdict
    std::vector<QJsonObject> segments, gaps;  // a segmented session's segments and gaps
    std::vector<QJsonObject> wrong;  // with --expect: the parts judged otherwise than expected
    QJsonObject summary;
    QJsonObject start;  // the first line
};

// Runs the built tool with neither a display nor a Qt platform in its environment: it has to
// go offscreen by itself. With `json`, every stdout line must be the start line (first, naming
// the input: the last argument), a verdict or the summary.
// `timeout_ms` bounds the run (a soak's replay of hours of footage takes longer).
Replay run_replay(const QStringList &args, const QString &folder = QString(), bool json = true,
                  int timeout_ms = 240000);

// What a run of the built tool (or `program`) put on its terminal: stderr goes to a
// pseudo-terminal `columns` wide, with neither a Qt platform nor a display in the environment;
// stdout is read apart.
struct TerminalRun {
    int status = -1;
    QByteArray shown, out;
};
TerminalRun run_on_terminal(const QStringList &args, int columns = 80, const QString &program = QString());

// A file's bytes and modification time, to the nanosecond.
struct FileState {
    QByteArray bytes;
    long long mtime_ns = -1;
    bool operator==(const FileState &o) const { return bytes == o.bytes && mtime_ns == o.mtime_ns; }
};
FileState file_state(const QString &path);
// Every file below `folder`, hidden ones too.
std::map<QString, FileState> tree_state(const QString &folder);
