#include "support/station_fixture.h"

#include <QAbstractButton>
#include <QFile>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

void StationTest::SetUp()
{
    make_window();
}

void StationTest::TearDown()
{
    use_camera(nullptr);
    window.reset();
}

void StationTest::make_window()
{
    window = std::make_unique<MainWindow>();
    ui = window->form();
    main1_timer->stop();
    update_timer->stop();
}

void StationTest::invoke(const char *slot)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), slot, Qt::DirectConnection)) << slot;
}

void StationTest::tick()
{
    invoke("main1");
    invoke("update");
}

void StationTest::click(QAbstractButton *button)
{
    button->click();
}

void StationTest::drag_on_label(int x, int y, int x2, int y2)
{
    const QPoint origin = ui->label_2->pos();
    QMouseEvent press(QEvent::MouseButtonPress, origin + QPoint(x, y), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &press);
    QMouseEvent move(QEvent::MouseMove, origin + QPoint(x2, y2), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, origin + QPoint(x2, y2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &release);
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void write_file(const QString &path, const QByteArray &content)
{
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}
