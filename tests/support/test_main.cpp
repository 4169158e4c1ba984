// Every test process gets its own working folder (where "Master.txt" and "find.png" live), its
// own settings location (the counter store) and its own temporary folder, all removed at the
// end. A death-test child, which re-runs this binary, finds the folder of its parent in the
// environment and shares it.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    std::unique_ptr<QTemporaryDir> owned;
    QString work_path = QString::fromLocal8Bit(qgetenv("CAMERA_CHECK_TEST_DIR"));
    if (work_path.isEmpty()) {
        owned = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/camera-check-test-XXXXXX"));
        if (!owned->isValid())
            return 2;
        work_path = owned->path();
        setenv("CAMERA_CHECK_TEST_DIR", QFile::encodeName(work_path).constData(), 1);
    }
    // Temporary files of the station and of the tools it starts (prompt copies, a replay's
    // counter store) go with the rest, also when a test kills a process that made them.
    const QString tmp = work_path + QStringLiteral("/tmp");
    QDir().mkpath(tmp);
    setenv("TMPDIR", QFile::encodeName(tmp).constData(), 1);
    const QString config = work_path + QStringLiteral("/config");
    QDir().mkpath(config);
    setenv("XDG_CONFIG_HOME", QFile::encodeName(config).constData(), 1);
    const QString work = work_path + QStringLiteral("/work");
    QDir().mkpath(work);
    if (chdir(QFile::encodeName(work).constData()) != 0)
        return 2;

    QApplication app(argc, argv);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    const int status = RUN_ALL_TESTS();
    // Folders made read-only by a test must not keep the temporary tree from being removed.
    if (owned)
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+rwX"), work_path});
    return status;
}
