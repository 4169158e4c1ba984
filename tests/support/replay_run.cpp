/*
 * Runs command-line tools as child processes and turns what they leave behind into values a test
 * can compare. One runner sorts JSON lines by their event into a result and checks their order as
 * it goes; the other gives stderr a pseudo-terminal and collects what was shown there. Both strip
 * the display settings from the child's environment and report failures to GoogleTest while still
 * returning a result. File snapshots let a test compare a folder before and after a run.
 */
#include "support/replay_run.h"

#include "support/station_fixture.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>

#include <cmath>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

const QString replay_binary = QStringLiteral(REPLAY_TOOL);

// GoogleTest finds this by its name and argument type, and prints verdicts with it in failure
// messages.
void PrintTo(const Verdict &v, std::ostream *os)
{
    *os << v.verdict << "@frame " << v.frame << "/tick " << v.tick;
}

std::string verdict_names(const std::vector<Verdict> &verdicts)
{
    std::string names;
    // Single spaces go between names, none at the ends: verdicts A and B give "A B", an empty list
    // an empty string.
    for (const Verdict &v : verdicts)
        names += (names.empty() ? "" : " ") + v.verdict;
    return names;
}

Replay run_replay(const QStringList &args, const QString &folder, bool json, int timeout_ms)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(replay_binary, args);
    Replay r;
    if (!process.waitForStarted(10000) || !process.waitForFinished(timeout_ms)) {
        ADD_FAILURE() << "camera-check-replay did not run: " << process.errorString().toStdString();
        process.kill();
        return r;
    }
    // An exit code means something only after a normal exit, so a crash is reported as -1.
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    // Splitting after the final newline leaves an empty last piece, which is skipped. Without
    // `json` no line is parsed and only the raw output is filled in.
    for (const QByteArray &line : r.out.split('\n')) {
        if (line.isEmpty() || !json)
            continue;
        QJsonParseError error{};
        const QJsonObject o = QJsonDocument::fromJson(line, &error).object();
        // A malformed line does not stop the loop: it yields an empty object, whose missing event
        // then also fails as an unknown line.
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        const QString event = o.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("verdict")) {
            // Kept byte for byte and holding verdict lines alone, so that the verdicts of two runs
            // can be compared as text.
            r.verdict_lines += line + '\n';
            const double time = o.value(QStringLiteral("time")).toDouble();
            // Seconds become tenths, rounded because a decimal such as 12.3 has no exact binary
            // form: 12.3 s gives tick 123. The frame goes through a variant to reach 64 bits,
            // which toInt would not.
            r.verdicts.push_back({o.value(QStringLiteral("verdict")).toString().toStdString(),
                                  o.value(QStringLiteral("frame")).toVariant().toLongLong(),
                                  std::llround(time * 10)});
        } else if (event == QLatin1String("unjudged")) {
            r.unjudged.push_back(o);
        } else if (event == QLatin1String("segment")) {
            r.segments.push_back(o);
        } else if (event == QLatin1String("gap")) {
            r.gaps.push_back(o);
        } else if (event == QLatin1String("wrong")) {
            r.wrong.push_back(o);
        } else if (event == QLatin1String("summary")) {
            EXPECT_TRUE(r.summary.isEmpty()) << "a second summary";
            r.summary = o;
        } else if (event == QLatin1String("start")) {
            EXPECT_TRUE(r.start.isEmpty() && r.verdicts.empty() && r.summary.isEmpty()) << "a start line not first";
            r.start = o;
        } else {
            ADD_FAILURE() << "unknown line " << line.toStdString();
        }
    }
    // A run that replayed names its input and the tool first.
    if (json && r.status == 0 && !args.isEmpty() && !args.contains(QStringLiteral("--help"))) {
        EXPECT_EQ(r.start.value(QStringLiteral("tool")).toString(), QStringLiteral("camera-check-replay"));
        EXPECT_EQ(r.start.value(QStringLiteral("input")).toString(), args.last());
        EXPECT_FALSE(r.start.value(QStringLiteral("version")).toString().isEmpty());
    }
    return r;
}


TerminalRun run_on_terminal(const QStringList &args, int columns, const QString &program)
{
    TerminalRun r;
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return r;
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(env);
    // The child opens the terminal by its device name, so its stderr is a real terminal of the
    // given width, while stdout stays a pipe and is read separately.
    process.setStandardErrorFile(QString::fromLocal8Bit(::ttyname(slave)));
    process.start(program.isEmpty() ? replay_binary : program, args);
    if (!process.waitForFinished(240000))
        ADD_FAILURE() << (program.isEmpty() ? replay_binary : program).toStdString() << " did not finish: " << process.errorString().toStdString();
    r.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    ::close(slave);
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // Reading starts after the wait for the child, from what the terminal has buffered. The master
    // is non-blocking, so the loop ends when nothing is left instead of waiting for more.
    char buffer[4096];
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
        r.shown.append(buffer, int(got));
    ::close(master);
    return r;
}

FileState file_state(const QString &path)
{
    FileState s;
    struct stat st {};
    // A missing file keeps mtime_ns at -1, which tells it apart from an existing empty one.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return s;
    s.bytes = read_file(path);
    // Both parts join into one number: 5 s and 20 ns give 5000000020.
    s.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return s;
}

std::map<QString, FileState> tree_state(const QString &folder)
{
    std::map<QString, FileState> files;
    // Comparing two of these maps shows files added, removed, rewritten or merely touched.
    // Directories are not entries, so a new empty one goes unnoticed.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[path] = file_state(path);
    }
    return files;
}
