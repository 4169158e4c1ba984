// Headless Chromium on a page of the tests' own, as a user's browser would open it.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The installed Chromium; empty when there is none (the tests that need it are then skipped).
QString chromium_binary();

struct Browser {
    int status = -1;
    QByteArray out, err;
};

// Headless Chromium on the file at `url`, with a profile of its own, nothing fetched.
Browser run_chromium(const QString &binary, const QStringList &args, const QString &url);
