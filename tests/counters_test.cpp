// The OK / NG counters: loading at start-up, counting a verdict, the reset and the store that
// keeps them across restarts, including a hard kill right after a count.
#include "support/station_fixture.h"

#include "core/cycle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <csignal>
#include <map>
#include <ostream>
#include <string>

namespace {

// Read from the environment at each call. The variable has to name a folder the tests may destroy,
// since one case removes it with everything in it and puts a file in its place.
QString config_folder()
{
    return QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
}

QString store_path()
{
    return config_folder() + QStringLiteral("/settingName.conf");
}

// Turns the store into key and value pairs so that tests need not depend on the order of the
// lines. Sections are not told apart, and a key that appears twice keeps its last value.
std::map<std::string, std::string> stored_keys()
{
    std::map<std::string, std::string> keys;
    for (const QByteArray &line : read_file(store_path()).split('\n')) {
        const int eq = line.indexOf('=');
        // Skips lines without "=", such as "[General]" or the empty piece after the last line end,
        // for which indexOf() gives -1, and also lines with an empty key.
        if (eq > 0)
            keys[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
    }
    return keys;
}

// Black all over stands for a part in view, white for the empty conveyor.
QImage mask_picture(bool part)
{
    QImage picture(640, 480, QImage::Format_RGB888);
    picture.fill(part ? Qt::black : Qt::white);
    return picture;
}

// A window started on whatever store the test has prepared, with one-frame holds so that a part
// is judged by a single frame.
class CounterTest : public StationTest
{
protected:
    void SetUp() override
    {
        // The store has to be in place before the window is made, because the counters are loaded
        // then. Subclasses override the hook below instead of SetUp(), which keeps this order for
        // all of them.
        prepare_store();
        start_station();
    }
    virtual void prepare_store() {}

    void start_station()
    {
        make_window();
        // The boxes alone change nothing: frame() reads the variables, and it is the click on
        // config_save that copies the three values into them.
        ui->wait_input->setValue(10);
        ui->wait_ok->setValue(10);
        ui->wait_ng->setValue(10);
        ui->config_save->click();
        // No camera is opened in these tests, so its flag and the button that depends on it are
        // set by hand.
        camera_open = 1;
        ui->Start->setEnabled(true);
    }

    // Feeds one frame's results to the two debounce steps, presence first and then the verdict. It
    // does not set part_in_raw, so the picture of this frame must have been processed before the
    // call.
    void frame(int match)
    {
        const FrameHolds holds = frame_holds(input_wait, ok_hold, ng_hold);
        debounce_step(part_in_raw, holds.presence, 1, 1);
        debounce_step(match, holds.ok, holds.ng, 2);
    }

    // One part through the station: the empty conveyor, then the part, judged by `match`.
    void judge(int match)
    {
        // Clicked just while the check is not running, so that several parts in one test share a
        // single start.
        if (check_on != 1)
            ui->Start->click();
        // Each part is preceded by an empty conveyor, so two calls in a row show two separate
        // parts. In both halves the picture is processed by update, then debounced, then acted on
        // by main1; a changed order would act on the previous frame.
        view_image = mask_picture(false);
        invoke("update");
        frame(0);
        invoke("main1");
        view_image = mask_picture(true);
        invoke("update");
        frame(match);
        invoke("main1");
    }

    // The total is expected to be the plain sum, so this fits counts whose sum stays within the
    // box's limit; the tests beyond it check the boxes directly.
    void expect_shown(int ok, int ng)
    {
        EXPECT_EQ(ui->OK_cnt->value(), ok);
        EXPECT_EQ(ui->NG_cnt->value(), ng);
        EXPECT_EQ(ui->Total_cnt->value(), ok + ng);
    }
};

TEST_F(CounterTest, FirstRunShowsZerosAndWritesNothingUntilReset)
{
    expect_shown(0, 0);
    EXPECT_EQ(ok_count, 0);
    EXPECT_EQ(ng_count, 0);
    ui->Start->click();
    for (int i = 0; i < 3; ++i)
        tick();
    // Neither loading nor running without a verdict may create the store; the reset below is the
    // first write.
    EXPECT_FALSE(QFileInfo::exists(store_path()));

    ui->RST_cnt->click();
    EXPECT_EQ(read_file(store_path()), QByteArray("[General]\nNG=0\nOK=0\n"));
    expect_shown(0, 0);
}

TEST_F(CounterTest, EachCountIsInTheStoreAtOnce)
{
    judge(1);
    // There is no NG line yet: a count writes its own key, and the other appears with its own
    // first count.
    EXPECT_EQ(read_file(store_path()), QByteArray("[General]\nOK=1\n"));
    expect_shown(1, 0);
    judge(0);
    EXPECT_EQ(read_file(store_path()), QByteArray("[General]\nNG=1\nOK=1\n"));
    expect_shown(1, 1);
    judge(1);
    EXPECT_EQ(read_file(store_path()), QByteArray("[General]\nNG=1\nOK=2\n"));
    expect_shown(2, 1);
}

TEST_F(CounterTest, CountSurvivesHardKill)
{
    // Makes sure that what is found later was written by the child.
    ASSERT_FALSE(QFileInfo::exists(store_path()));
    // SIGKILL cannot be caught, so no destructor or exit handler gets to write anything. What the
    // parent finds was on file before the kill.
    EXPECT_EXIT(
        {
            judge(1);
            judge(0);
            judge(1);
            std::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");

    const std::map<std::string, std::string> expected = {{"NG", "1"}, {"OK", "2"}};
    EXPECT_EQ(stored_keys(), expected);
    // The next start of the station shows what the killed one had counted.
    window.reset();
    // The parent's own variables took no part in the child's counting, so the 2 and the 1 can come
    // from nowhere but the store. The old window is gone before the new one is made.
    start_station();
    EXPECT_EQ(ok_count, 2);
    EXPECT_EQ(ng_count, 1);
    expect_shown(2, 1);
}

// --- loading ---

struct LoadCase {
    const char *name;
    QByteArray store;
    // The values expected in the counters after loading, not limited to what the boxes can show.
    int ok, ng;
};

void PrintTo(const LoadCase &c, std::ostream *os)
{
    *os << c.name;
}

class LoadTest : public CounterTest, public ::testing::WithParamInterface<LoadCase>
{
protected:
    void prepare_store() override { write_file(store_path(), GetParam().store); }
};

TEST_P(LoadTest, LoadsShowsAndKeepsCounting)
{
    const LoadCase &c = GetParam();
    EXPECT_EQ(ok_count, c.ok);
    EXPECT_EQ(ng_count, c.ng);
    // The boxes end at 1000000; the total is the sum, whatever the boxes show.
    const double box_max = ui->OK_cnt->maximum();
    EXPECT_EQ(ui->OK_cnt->value(), std::min<double>(c.ok, box_max));
    EXPECT_EQ(ui->NG_cnt->value(), std::min<double>(c.ng, box_max));
    // Added as doubles because the sum may exceed an int: 1 + 2147483647 would overflow.
    EXPECT_EQ(ui->Total_cnt->value(), std::min(double(c.ok) + c.ng, box_max));

    // An OK part is used for all cases, since one of them loads NG at the largest int, which
    // cannot be counted further. Text that loaded as 0 is replaced by 1 in the store.
    judge(1);
    EXPECT_EQ(ok_count, c.ok + 1);
    EXPECT_EQ(ng_count, c.ng);
    EXPECT_EQ(stored_keys()["OK"], std::to_string(c.ok + 1));
}

// A value counts as a whole or not at all: "12x" and "2.5" give 0 and not 12 or 2, and 2147483648,
// one above the largest int, gives 0 as well. The binary case is built with a length because a
// plain literal would end at its first zero byte.
const LoadCase load_cases[] = {
    {"OkOnly", "[General]\nOK=12\n", 12, 0},
    {"Both", "[General]\nNG=4\nOK=3\n", 3, 4},
    {"EmptyValues", "[General]\nNG=\nOK=\n", 0, 0},
    {"TextThatIsNotANumber", "[General]\nNG=12x\nOK=abc\n", 0, 0},
    {"FractionIsNotAnInt", "[General]\nOK=2.5\n", 0, 0},
    {"BeyondIntRange", "[General]\nNG=99999999999\nOK=2147483648\n", 0, 0},
    {"IntLimitLoads", "[General]\nNG=2147483647\nOK=1\n", 1, INT_MAX},
    {"BeyondTheBoxes", "[General]\nNG=2\nOK=1500000\n", 1500000, 2},
    {"BinaryJunk", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\x01\x02\0\x7f\x80[\xc3", 24), 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Counters, LoadTest, ::testing::ValuesIn(load_cases),
                         [](const ::testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.name); });

// Faults that stop root as well as anyone: no permission bits involved.
enum class StoreFault { DirectoryInPlace, SymlinkLoop, FolderIsAFile };

class UnreadableStoreTest : public CounterTest, public ::testing::WithParamInterface<StoreFault>
{
protected:
    void prepare_store() override
    {
        switch (GetParam()) {
        case StoreFault::DirectoryInPlace:
            // Creates a folder under the very name of the store file.
            ASSERT_TRUE(QDir().mkpath(store_path()));
            break;
        case StoreFault::SymlinkLoop:
            // Two links that point at each other, so opening either one fails. The first is made
            // while its target does not exist yet, which a symbolic link allows.
            ASSERT_TRUE(QFile::link(store_path() + QStringLiteral(".loop"), store_path()));
            ASSERT_TRUE(QFile::link(store_path(), store_path() + QStringLiteral(".loop")));
            break;
        case StoreFault::FolderIsAFile:
            // The folder must go before its name can be given to a regular file; after that no
            // path below it can be opened or created.
            ASSERT_TRUE(QDir(config_folder()).removeRecursively());
            write_file(config_folder(), "not a folder");
            break;
        }
    }
};

TEST_P(UnreadableStoreTest, CountersStartAtZeroAndStationRuns)
{
    EXPECT_EQ(ok_count, 0);
    EXPECT_EQ(ng_count, 0);
    expect_shown(0, 0);

    // With nowhere to store them the counts still go on in memory and in the boxes, and the reset
    // below works the same way.
    judge(1);
    judge(0);
    judge(0);
    EXPECT_EQ(ok_count, 1);
    EXPECT_EQ(ng_count, 2);
    expect_shown(1, 2);
    EXPECT_EQ(ui->KQ->text(), QStringLiteral("NG"));

    ui->RST_cnt->click();
    expect_shown(0, 0);
    judge(1);
    expect_shown(1, 0);
}

std::string fault_name(const ::testing::TestParamInfo<StoreFault> &info)
{
    // Indexed by the enumerator's value, so the names must follow the order of StoreFault, and a
    // new fault needs its name at the same place.
    const char *const names[] = {"DirectoryInPlace", "SymlinkLoop", "FolderIsAFile"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Counters, UnreadableStoreTest,
                         ::testing::Values(StoreFault::DirectoryInPlace, StoreFault::SymlinkLoop,
                                           StoreFault::FolderIsAFile),
                         fault_name);

// --- counting and resetting a store that holds more than the station wrote ---

class FilledStoreTest : public CounterTest
{
protected:
    void prepare_store() override { write_file(store_path(), "[General]\nNG=5\nOK=3\nOther=keep\n"); }
};

TEST_F(FilledStoreTest, CountWritesOnlyItsOwnKey)
{
    expect_shown(3, 5);
    // Someone else changes NG behind the station's back: an OK count must not write it back.
    write_file(store_path(), "[General]\nNG=12\nOK=3\nOther=keep\n");
    // OK goes from 3 to 4 and is the one key written, so the outside 12 stays.
    judge(1);
    std::map<std::string, std::string> expected = {{"NG", "12"}, {"OK", "4"}, {"Other", "keep"}};
    EXPECT_EQ(stored_keys(), expected);

    judge(0);
    // The count goes on from the 5 held in memory and gives 6, not 13: the store is not read again
    // before a write.
    expected["NG"] = "6";
    EXPECT_EQ(stored_keys(), expected);
    expect_shown(4, 6);
}

TEST_F(FilledStoreTest, ResetWritesBothZerosAndChangesNothingElse)
{
    // Leaves a verdict on display, so that the reset has a text, a style and a status it could
    // wrongly change.
    judge(0);
    ASSERT_EQ(ui->KQ->text(), QStringLiteral("NG"));
    const QString status = ui->status_check->text();
    const QString style = ui->KQ->styleSheet();

    // The reset must leave verdict_armed as it finds it, so both states are tried. The second
    // round also covers a reset of counters that are already zero.
    for (int armed : {0, 1}) {
        verdict_armed = armed;
        ui->RST_cnt->click();
        EXPECT_EQ(ok_count, 0);
        EXPECT_EQ(ng_count, 0);
        expect_shown(0, 0);
        EXPECT_EQ(verdict_armed, armed);
        EXPECT_EQ(ui->KQ->text(), QStringLiteral("NG"));
        EXPECT_EQ(ui->KQ->styleSheet(), style);
        EXPECT_EQ(ui->status_check->text(), status);
        const std::map<std::string, std::string> expected = {{"NG", "0"}, {"OK", "0"}, {"Other", "keep"}};
        EXPECT_EQ(stored_keys(), expected);
    }
}

class NearTheBoxLimitTest : public CounterTest
{
protected:
    // Both counters start one below the boxes' limit of 1000000.
    void prepare_store() override { write_file(store_path(), "[General]\nNG=999999\nOK=999999\n"); }
};

TEST_F(NearTheBoxLimitTest, CountsBeyondTheBoxesAreStoredInFull)
{
    judge(1);
    judge(1);
    judge(0);
    // 999999 plus two OK parts gives 1000001, and the box stops at 1000000. The sum 2000001 is cut
    // to the same limit on display, while variables and store keep the full numbers.
    EXPECT_EQ(ok_count, 1000001);
    EXPECT_EQ(ng_count, 1000000);
    EXPECT_EQ(ui->OK_cnt->value(), 1000000);
    EXPECT_EQ(ui->NG_cnt->value(), 1000000);
    EXPECT_EQ(ui->Total_cnt->value(), 1000000);
    const std::map<std::string, std::string> expected = {{"NG", "1000000"}, {"OK", "1000001"}};
    EXPECT_EQ(stored_keys(), expected);
}

} // namespace
