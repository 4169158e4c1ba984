// The installed desktop entry: its launcher finds the station beside itself and starts it in
// a per-user folder, whatever folder it is started from and wherever the install went.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <optional>

namespace {

QString read_text(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

TEST(Launcher, DesktopEntryStartsTheStationInThePerUserFolder)
{
    const QString root = QDir::current().absoluteFilePath(QStringLiteral("launcher"));
    const QString prefix = root + QStringLiteral("/prefix with space");
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // All of the station's files are in the unnamed component; naming it keeps the install from
    // overwriting the build's install_manifest.txt of a real install.
    install.start(QStringLiteral(STATION_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(STATION_BINARY_DIR), QStringLiteral("--prefix"), prefix,
                   QStringLiteral("--component"), QStringLiteral("Unspecified")});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QString entry = read_text(prefix + QStringLiteral("/share/applications/camera-check.desktop"));
    QString exec;
    for (const QString &line : entry.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("Exec=")))
            exec = line.mid(5);
    // The Exec line quotes nothing: it names the launcher by its full path.
    ASSERT_EQ(exec, prefix + QStringLiteral("/bin/camera-check-launcher"));
    const QString link = root + QStringLiteral("/links/cc");
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/links")));
    ASSERT_TRUE(QFile::link(exec, link));

    struct Case {
        const char *name;
        QString program;
        std::optional<QString> xdg_data_home;  // unset when empty
        QString expected_folder;               // relative to the case's folder
    };
    const Case cases[] = {
        {"XDG_DATA_HOME set", exec, QStringLiteral("@/data"), QStringLiteral("data/camera-check")},
        {"XDG_DATA_HOME unset", exec, std::nullopt, QStringLiteral("home/.local/share/camera-check")},
        {"XDG_DATA_HOME relative, so ignored", exec, QStringLiteral("data"), QStringLiteral("home/.local/share/camera-check")},
        {"started through a link in another folder", link, std::nullopt, QStringLiteral("home/.local/share/camera-check")},
        {"the station itself keeps the folder it starts in", prefix + QStringLiteral("/bin/camera-check"),
         QStringLiteral("@/data"), QStringLiteral("unrelated")},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString here = root + QStringLiteral("/case%1").arg(n++);
        const QString unrelated = here + QStringLiteral("/unrelated");
        ASSERT_TRUE(QDir().mkpath(unrelated));
        ASSERT_TRUE(QDir().mkpath(here + QStringLiteral("/home")));

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), here + QStringLiteral("/home"));
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        if (c.xdg_data_home)
            env.insert(QStringLiteral("XDG_DATA_HOME"), QString(*c.xdg_data_home).replace(QLatin1Char('@'), here));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Silent: no MP3 decoder, so the station is never stopped in the middle of a prompt.
        env.insert(QStringLiteral("GST_PLUGIN_FEATURE_RANK"),
                   QStringLiteral("mpg123audiodec:NONE,avdec_mp3:NONE,mad:NONE,jackaudiosink:NONE"));
        QProcess station;
        station.setProcessEnvironment(env);
        station.setWorkingDirectory(unrelated);
        station.setProcessChannelMode(QProcess::MergedChannels);
        station.start(c.program, QStringList());
        ASSERT_TRUE(station.waitForStarted(10000));

        const QString master = here + QLatin1Char('/') + c.expected_folder + QStringLiteral("/Master.txt");
        QElapsedTimer clock;
        clock.start();
        while (!QFileInfo::exists(master) && station.state() == QProcess::Running && clock.elapsed() < 30000)
            QThread::msleep(20);
        // Master.txt is written whole by a rename: once it is there, it is complete.
        const bool written = QFileInfo::exists(master);
        station.kill();
        station.waitForFinished(10000);
        ASSERT_TRUE(written) << station.readAll().toStdString();
        EXPECT_TRUE(read_text(master).startsWith(QStringLiteral("V\u00F9ng check,300,470,141,300\n")));
        if (c.expected_folder != QLatin1String("unrelated"))
            EXPECT_EQ(entries(unrelated), QStringList()) << "nothing lands in the folder it ran from";
        else
            EXPECT_FALSE(QFileInfo::exists(here + QStringLiteral("/data")));
    }
}
