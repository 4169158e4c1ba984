// The application shell: the slot table and its wiring, the start-up sequence, the exit and
// minimise buttons, the point read-outs of the teaching page and the Consolas substitution.
#include "support/station_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMetaMethod>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <vector>

// QtCore's hook for observing signal emissions and slot calls (the one QTest's signal dumper
// uses). Its struct lives in a private header, so its layout is restated here.
struct QSignalSpyCallbackSet {
    typedef void (*BeginCallback)(QObject *caller, int signal_or_method_index, void **argv);
    typedef void (*EndCallback)(QObject *caller, int signal_or_method_index);
    BeginCallback signal_begin_callback, slot_begin_callback;
    EndCallback signal_end_callback, slot_end_callback;
};
void Q_CORE_EXPORT qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *callback_set);

namespace {

using ::testing::HasSubstr;

// Every MainWindow slot that a signal reaches while a SlotLog lives, with the object whose
// signal led to it and the int argument, if the slot takes one. This is how a test sees the
// constructor's own signal deliveries, and the slots whose bodies are empty.
class SlotLog
{
public:
    struct Call {
        std::string slot;     // the method signature, e.g. "on_pushButton_clicked()"
        QObject *sender;      // the object whose signal was being emitted
        int int_argument;     // the slot's first argument when it is an int, otherwise -1
    };

    SlotLog()
    {
        active = this;
        callbacks = {&signal_begin, &slot_begin, &signal_end, nullptr};
        qt_register_signal_spy_callbacks(&callbacks);
    }
    ~SlotLog()
    {
        qt_register_signal_spy_callbacks(nullptr);
        active = nullptr;
    }

    std::vector<Call> calls;

    std::vector<std::string> names() const
    {
        std::vector<std::string> names;
        for (const Call &c : calls)
            names.push_back(c.slot);
        return names;
    }
    int count(const std::string &slot, QObject *sender) const
    {
        int n = 0;
        for (const Call &c : calls)
            n += c.slot == slot && c.sender == sender;
        return n;
    }

private:
    static bool on_gui_thread() { return QThread::currentThread() == qApp->thread(); }
    static void signal_begin(QObject *caller, int, void **)
    {
        if (active && on_gui_thread())
            active->emitting.push_back(caller);
    }
    static void signal_end(QObject *, int)
    {
        if (active && on_gui_thread() && !active->emitting.empty())
            active->emitting.pop_back();
    }
    static void slot_begin(QObject *receiver, int index, void **argv)
    {
        if (!active || !on_gui_thread() || receiver->metaObject() != &MainWindow::staticMetaObject)
            return;
        const QMetaMethod method = receiver->metaObject()->method(index);
        int argument = -1;
        if (method.parameterCount() > 0 && method.parameterType(0) == QMetaType::Int && argv[1])
            argument = *static_cast<int *>(argv[1]);
        active->calls.push_back({method.methodSignature().toStdString(),
                                 active->emitting.empty() ? nullptr : active->emitting.back(), argument});
    }

    static SlotLog *active;
    QSignalSpyCallbackSet callbacks;
    std::vector<QObject *> emitting;
};
SlotLog *SlotLog::active = nullptr;

// Runs the event loop for `ms` milliseconds.
void run_events(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// ------------------------------------------------------------------------------ slot table --

TEST(SlotTable, TwentyPrivateVoidSlotsInDeclaredOrder)
{
    struct Expected {
        const char *signature;
        std::vector<QByteArray> parameters;
    };
    const std::vector<Expected> table = {
        {"on_pushButton_clicked()", {}},
        {"main1()", {}},
        {"update()", {}},
        {"play_mp3(QString)", {"mp3"}},
        {"delay(int)", {"millisecondsWait"}},
        {"on_pushButton_2_clicked()", {}},
        {"listWidgetdoubleclick(QListWidgetItem*)", {"item"}},
        {"on_pushButton_3_clicked()", {}},
        {"on_pushButton_4_clicked()", {}},
        {"on_Open_camera_clicked()", {}},
        {"on_Capture_pic_clicked()", {}},
        {"creat_data(QString,QString)", {"file_name", "data_"}},
        {"creat_data_txt()", {}},
        {"on_mode_check_currentIndexChanged(int)", {"index"}},
        {"Save_filter()", {}},
        {"on_Start_clicked()", {}},
        {"on_RST_cnt_clicked()", {}},
        {"on_config_save_clicked()", {}},
        {"on_Unlock_clicked()", {}},
        {"on_tabWidget_currentChanged(int)", {"index"}},
    };

    const QMetaObject &mo = MainWindow::staticMetaObject;
    const QMetaObject &base = QMainWindow::staticMetaObject;
    EXPECT_STREQ(mo.className(), "MainWindow");
    EXPECT_EQ(mo.superClass(), &base);
    ASSERT_EQ(mo.methodOffset(), base.methodCount());
    ASSERT_EQ(mo.methodCount() - mo.methodOffset(), static_cast<int>(table.size()));
    for (size_t i = 0; i < table.size(); ++i) {
        const QMetaMethod m = mo.method(mo.methodOffset() + static_cast<int>(i));
        SCOPED_TRACE(table[i].signature);
        EXPECT_EQ(m.methodSignature(), QByteArray(table[i].signature)) << "slot #" << i;
        EXPECT_EQ(m.parameterNames(), QList<QByteArray>::fromVector(QVector<QByteArray>(
                                          table[i].parameters.begin(), table[i].parameters.end())));
        EXPECT_EQ(m.methodType(), QMetaMethod::Slot);
        EXPECT_EQ(m.access(), QMetaMethod::Private);
        EXPECT_EQ(m.returnType(), QMetaType::Void);
    }
    // Slots only: nothing else of its own in the meta-object.
    EXPECT_EQ(mo.propertyCount(), base.propertyCount());
    EXPECT_EQ(mo.enumeratorCount(), base.enumeratorCount());
    EXPECT_EQ(mo.classInfoCount(), base.classInfoCount());
    EXPECT_EQ(mo.constructorCount(), 0);
}

// ------------------------------------------------------------------------------- start-up --

std::vector<QString> startup_messages;

void collect_message(QtMsgType, const QMessageLogContext &, const QString &message)
{
    startup_messages.push_back(message);
}

// A by-name slot whose widget or signal is misnamed gets no connection; Qt only says so on the
// message log. The handler is in place before the form is built, so that word is caught here.
TEST(StartUp, EveryConnectionIsMadeWithoutWarning)
{
    startup_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&collect_message);
    {
        MainWindow window;
        window.show();
        QCoreApplication::processEvents();
    }
    qInstallMessageHandler(previous);
    for (const QString &m : startup_messages) {
        EXPECT_THAT(m.toStdString(), ::testing::Not(HasSubstr("connectSlotsByName")));
        EXPECT_THAT(m.toStdString(), ::testing::Not(HasSubstr("No matching signal")));
        EXPECT_THAT(m.toStdString(), ::testing::Not(HasSubstr("QObject::connect")));
    }
}

// The only signal that reaches a slot during construction is the combo box taking its first
// item: once, with index 0; the items "1" to "5" do not fire it again, the tab widget never.
TEST(StartUp, ConstructorDeliversOnlyTheFirstModeItem)
{
    std::unique_ptr<MainWindow> window;
    std::vector<SlotLog::Call> during_construction;
    {
        SlotLog log;
        window = std::make_unique<MainWindow>();
        during_construction = log.calls;
    }
    Ui::MainWindow *ui = window->form();
    ASSERT_EQ(during_construction.size(), 1u);
    EXPECT_EQ(during_construction[0].slot, "on_mode_check_currentIndexChanged(int)");
    EXPECT_EQ(during_construction[0].sender, ui->mode_check);
    EXPECT_EQ(during_construction[0].int_argument, 0);

    // ...and the constructor then overrides what that call stored.
    EXPECT_EQ(match_mode, 1);
    EXPECT_EQ(ui->mode_check->currentIndex(), 0);
    EXPECT_EQ(ui->mode_check->currentText(), QStringLiteral("0"));
    QStringList items;
    for (int i = 0; i < ui->mode_check->count(); ++i)
        items << ui->mode_check->itemText(i);
    EXPECT_EQ(items, QStringList({"0", "1", "2", "3", "4", "5"}));

    // Both timers are running, owned by the window, every 100 ms.
    for (QTimer *timer : {main1_timer, update_timer}) {
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isActive());
        EXPECT_FALSE(timer->isSingleShot());
        EXPECT_EQ(timer->interval(), 100);
        EXPECT_EQ(timer->parent(), window.get());
    }
    EXPECT_NE(main1_timer, update_timer);
}

TEST_F(StationTest, StartsAsTheFramelessStationWindow)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Camera-Arbelon"));
    EXPECT_EQ(window->windowFlags(), Qt::Window | Qt::FramelessWindowHint);
    EXPECT_EQ(window->size(), QSize(1306, 610));
    EXPECT_EQ(window->objectName(), QStringLiteral("MainWindow"));
    EXPECT_EQ(window->parent(), nullptr);
    EXPECT_EQ(ui->Info->styleSheet(), QStringLiteral("color: rgb(255, 10, 10); font: bold;font-size: 25px;"));
    EXPECT_EQ(ui->Info->text(), QStringLiteral("Camera is Closing"));
    EXPECT_EQ(ui->tabWidget->currentIndex(), 0);
    EXPECT_EQ(match_mode, 1);

    window->show();
    QCoreApplication::processEvents();
    for (QWidget *hidden : {static_cast<QWidget *>(ui->mode_check), static_cast<QWidget *>(ui->value1),
                            static_cast<QWidget *>(ui->x), static_cast<QWidget *>(ui->x1),
                            static_cast<QWidget *>(ui->List_model), static_cast<QWidget *>(ui->label_model)}) {
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
        EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
    }
    // A few of their neighbours, to be sure the window itself is on screen.
    for (QWidget *shown : {static_cast<QWidget *>(ui->Open_camera), static_cast<QWidget *>(ui->Info),
                           static_cast<QWidget *>(ui->label_2), static_cast<QWidget *>(ui->OK_cnt)})
        EXPECT_TRUE(shown->isVisible()) << shown->objectName().toStdString();
}

// ---------------------------------------------------------------------- teaching read-outs --

TEST_F(StationTest, PointReadoutsShowOnlyOnTheTeachingPage)
{
    window->show();
    struct Case {
        int page;
        bool shown;
    };
    // Through every page and back, so each transition is taken from a different state.
    for (const Case c : {Case{1, true}, Case{2, false}, Case{1, true}, Case{3, false}, Case{1, true},
                         Case{0, false}}) {
        SCOPED_TRACE("page " + std::to_string(c.page));
        QTabBar *bar = ui->tabWidget->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(c.page).center());
        ASSERT_EQ(ui->tabWidget->currentIndex(), c.page);
        EXPECT_EQ(ui->x->isVisible(), c.shown);
        EXPECT_EQ(ui->x1->isVisible(), c.shown);
    }
}

// ------------------------------------------------------------------------------- wiring --

// Each by-name slot is reached through its own widget's signal, as the operator fires it.
TEST_F(StationTest, ByNameSlotsAreReachedFromTheirWidgets)
{
    window->show();
    SimCamera refusing;
    refusing.refuse_open = true;

    struct Case {
        const char *slot;
        QObject *sender;
        std::function<void()> operate;
        int int_argument;
    };
    QTabBar *bar = ui->tabWidget->tabBar();
    const std::vector<Case> cases = {
        {"on_pushButton_clicked()", ui->pushButton, [&] { ui->pushButton->click(); }, -1},
        {"on_pushButton_2_clicked()", ui->pushButton_2, [&] { ui->pushButton_2->click(); }, -1},
        {"on_pushButton_4_clicked()", ui->pushButton_4, [&] { ui->pushButton_4->click(); }, -1},
        {"on_Open_camera_clicked()", ui->Open_camera,
         [&] {
             use_camera(&refusing);
             ui->Open_camera->click();
         },
         -1},
        {"on_Capture_pic_clicked()", ui->Capture_pic, [&] { ui->Capture_pic->click(); }, -1},
        {"on_mode_check_currentIndexChanged(int)", ui->mode_check, [&] { ui->mode_check->setCurrentIndex(4); }, 4},
        {"on_RST_cnt_clicked()", ui->RST_cnt, [&] { ui->RST_cnt->click(); }, -1},
        {"on_config_save_clicked()", ui->config_save, [&] { ui->config_save->click(); }, -1},
        {"on_Unlock_clicked()", ui->Unlock, [&] { ui->Unlock->click(); }, -1},
        {"on_tabWidget_currentChanged(int)", ui->tabWidget,
         [&] { QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(2).center()); }, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.slot);
        SlotLog log;
        c.operate();
        ASSERT_EQ(log.calls.size(), 1u) << ::testing::PrintToString(log.names());
        EXPECT_EQ(log.calls[0].slot, c.slot);
        EXPECT_EQ(log.calls[0].sender, c.sender);
        EXPECT_EQ(log.calls[0].int_argument, c.int_argument);
    }
    // The combo's own slot keeps working although the combo is hidden: it sets the method.
    EXPECT_EQ(match_mode, 4);
}

// Start is enabled only while the camera runs, so the operator clicks it from inside the
// capture loop, between two frames.
TEST_F(StationTest, StartIsReachedWhileTheCameraRuns)
{
    window->show();
    SimCamera line(SimulatedLine(), SimCamera::Pacing::Driven);
    use_camera(&line);
    SlotLog log;
    line.before_frame = [&](long long frame) {
        if (frame == 2)
            ui->Start->click();
        if (frame == 4)
            line.release();
    };
    ui->Open_camera->click();
    EXPECT_EQ(log.count("on_Open_camera_clicked()", ui->Open_camera), 1);
    EXPECT_EQ(log.count("on_Start_clicked()", ui->Start), 1);
    EXPECT_EQ(check_on, 1);
}

// The two slots under the image and the list's double-click have empty bodies: they are
// reached, and nothing on screen or on disk changes.
TEST_F(StationTest, CoveredWidgetsReachEmptySlotsAndChangeNothing)
{
    window->show();
    // The list is always empty; give it an item so that there is something to double-click.
    ui->listWidget->addItem(QStringLiteral("item"));
    QListWidgetItem *item = ui->listWidget->item(0);
    QCoreApplication::processEvents();

    const QImage screen_before = window->grab().toImage();
    const QByteArray master_before = read_file(QStringLiteral("Master.txt"));
    ASSERT_FALSE(master_before.isEmpty());
    const int ok_before = ok_count, ng_before = ng_count, mode_before = match_mode;

    SlotLog log;
    ui->pushButton->click();
    ui->pushButton_2->click();
    // What the window system delivers for a double click: press, release, double-click, release.
    QWidget *view = ui->listWidget->viewport();
    const QPoint on_item = ui->listWidget->visualItemRect(item).center();
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, on_item);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, on_item);
    QTest::mouseDClick(view, Qt::LeftButton, Qt::NoModifier, on_item);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, on_item);
    QCoreApplication::processEvents();

    EXPECT_EQ(log.count("on_pushButton_clicked()", ui->pushButton), 1);
    EXPECT_EQ(log.count("on_pushButton_2_clicked()", ui->pushButton_2), 1);
    EXPECT_EQ(log.count("listWidgetdoubleclick(QListWidgetItem*)", ui->listWidget), 1);
    EXPECT_EQ(log.calls.size(), 3u) << ::testing::PrintToString(log.names());

    EXPECT_TRUE(window->grab().toImage() == screen_before);
    EXPECT_EQ(read_file(QStringLiteral("Master.txt")), master_before);
    EXPECT_EQ(ok_count, ok_before);
    EXPECT_EQ(ng_count, ng_before);
    EXPECT_EQ(match_mode, mode_before);
    EXPECT_FALSE(window->isMinimized());
}

// main1() belongs to the first timer and update() to the second: each timer alone drives only
// its own slot.
TEST_F(StationTest, EachTimerDrivesItsOwnSlot)
{
    struct Case {
        QTimer *timer;
        const char *slot;
        const char *other;
    };
    for (const Case c : {Case{main1_timer, "main1()", "update()"}, Case{update_timer, "update()", "main1()"}}) {
        SCOPED_TRACE(c.slot);
        SlotLog log;
        c.timer->start();
        run_events(350);
        c.timer->stop();
        EXPECT_GE(log.count(c.slot, c.timer), 2);
        EXPECT_EQ(log.count(c.other, main1_timer) + log.count(c.other, update_timer), 0);
    }
    // The clock is what update() shows first.
    EXPECT_NE(ui->time->text(), QStringLiteral("Time"));
}

// ------------------------------------------------------------------ minimise and exit --

TEST_F(StationTest, MinimiseButtonMinimisesTheWindow)
{
    window->show();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window->isMinimized());
    ui->pushButton_4->click();
    EXPECT_TRUE(window->isMinimized());
    EXPECT_TRUE(window->windowState() & Qt::WindowMinimized);
}

// A camera that notes in the working folder when it is released, and whether it was open then:
// the exit button's process leaves nothing else behind to look at.
class MarkingCamera : public SimCamera
{
public:
    MarkingCamera() : SimCamera(SimulatedLine(), SimCamera::Pacing::Driven) {}
    void release() override
    {
        QFile marker(QStringLiteral("released.marker"));
        if (marker.open(QIODevice::WriteOnly | QIODevice::Append))
            marker.write(isOpened() ? "open\n" : "closed\n");
        marker.close();
        SimCamera::release();
    }
};

using ShellDeathTest = StationTest;

// The exit button ends the process with status 1; an open camera is released first, also when
// the click comes from inside the capture loop.
TEST_F(ShellDeathTest, ExitButtonReleasesAnOpenCameraAndExitsWithOne)
{
    QFile::remove(QStringLiteral("released.marker"));
    EXPECT_EXIT(
        {
            window->show();
            MarkingCamera line;
            use_camera(&line);
            line.before_frame = [&](long long frame) {
                if (frame == 3)
                    ui->pushButton_3->click();
            };
            ui->Open_camera->click();
            // Reached only when the exit button failed to end the process.
            std::exit(7);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(read_file(QStringLiteral("released.marker")), QByteArray("open\n"));
}

TEST_F(ShellDeathTest, ExitButtonWithTheCameraClosedOnlyExits)
{
    QFile::remove(QStringLiteral("released.marker"));
    EXPECT_EXIT(
        {
            MarkingCamera line;
            use_camera(&line);
            ui->pushButton_3->click();
            std::exit(7);
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_FALSE(QFile::exists(QStringLiteral("released.marker")));
}

// ------------------------------------------------------------------------------- fonts --

// Consolas is not installed on Linux; the substitution keeps the readouts fixed-width.
TEST_F(StationTest, ConsolasWidgetsGetAFixedPitchFont)
{
    ASSERT_FALSE(QFont::substitutes(QStringLiteral("Consolas")).isEmpty());
    for (QWidget *w : {static_cast<QWidget *>(ui->Info), static_cast<QWidget *>(ui->OK_cnt),
                       static_cast<QWidget *>(ui->time), static_cast<QWidget *>(ui->Status_17)}) {
        SCOPED_TRACE(w->objectName().toStdString());
        ASSERT_EQ(w->font().family(), QStringLiteral("Consolas"));
        const QFontInfo shown(w->font());
        EXPECT_TRUE(shown.fixedPitch()) << shown.family().toStdString();
        // A fixed-pitch face draws an "i" as wide as an "M".
        const QFontMetrics metrics(w->font());
        EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')), metrics.horizontalAdvance(QLatin1Char('M')));
    }
}

} // namespace
