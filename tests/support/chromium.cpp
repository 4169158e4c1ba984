/*
 * Looks up Chromium on the PATH and runs it headless on one page, blocking the caller until the
 * process ends or a time limit expires. A test passes the path from the lookup to the run, which
 * gives back the exit code and both output streams.
 */
#include "support/chromium.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

QString chromium_binary()
{
    for (const char *name : {"chromium", "chromium-browser"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}

Browser run_chromium(const QString &binary, const QStringList &args, const QString &url)
{
    // Declared before the process, so destroyed after it: the profile directory is removed only
    // once the process object is gone.
    QTemporaryDir profile;
    QStringList all = {QStringLiteral("--headless"), QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
                       QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
                       QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
                       QStringLiteral("--user-data-dir=") + profile.path(), QStringLiteral("--enable-logging=stderr"),
                       QStringLiteral("--v=0")};
    if (::geteuid() == 0)
        all << QStringLiteral("--no-sandbox");  // Chromium does not start as root without it
    all << args << url;
    QProcess process;
    process.start(binary, all);
    Browser b;
    // Start-up is slow on a busy machine: a generous limit, and no timing is judged.
    if (!process.waitForStarted(30000) || !process.waitForFinished(180000)) {
        ADD_FAILURE() << "chromium did not finish: " << process.errorString().toStdString();
        process.kill();
        process.waitForFinished(10000);
        // A run that fails keeps status -1 and empty output, besides the recorded test failure.
        return b;
    }
    b.status = process.exitCode();
    b.out = process.readAllStandardOutput();
    b.err = process.readAllStandardError();
    return b;
}
