// The configuration store: "Master.txt" read at start-up, shown in the widgets, and rewritten
// whole by the saving commands, read-only between writes.
#include "core/master_file.h"
#include "support/station_fixture.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QScrollBar>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <csignal>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// The name is relative, so each use resolves against the current working folder at that moment.
// That is why the fixture empties "." and why a test can send a save elsewhere by changing folder.
const QString master = QStringLiteral("Master.txt");

// A byte literal with its embedded NULs kept.
template <std::size_t N>
QByteArray bytes(const char (&text)[N])
{
    // N counts the terminating NUL the compiler adds, so N - 1 drops just that one. A QByteArray
    // built from a bare pointer would stop at the first zero byte: for "a\0b" N is 4 and all three
    // bytes are kept.
    return QByteArray(text, int(N - 1));
}

// Compared byte for byte with what the program writes, so the missing line end after the last
// value is part of the expectation. The labels are spelled as UTF-8 bytes to keep them independent
// of the source encoding.
const QByteArray default_file = bytes(
    "V\xC3\xB9ng check,300,470,141,300\n"
    "\xE1\xBA\xA2nh m\xE1\xBA\xABu,380,440,185,262\n"
    "Filter Value,90,90,0,300,0,300,130,300\n"
    "Start check,30,100,30,100,100\n"
    "Wait Value,500,100,1000");

// The same 24 numbers as in default_file, flattened in file order (4 + 4 + 8 + 5 + 3). Tests
// compare the variables with this list and the file with the text above, so a changed default has
// to be changed in both.
const ConfigValues defaults = {300, 470, 141, 300,
                               380, 440, 185, 262,
                               90, 90, 0, 300, 0, 300, 130, 300,
                               30, 100, 30, 100, 100,
                               500, 100, 1000};

// A file in which every value differs from its default and from every other value.
const QByteArray distinct_file = bytes(
    "V\xC3\xB9ng check,101,102,103,104\n"
    "\xE1\xBA\xA2nh m\xE1\xBA\xABu,105,106,107,108\n"
    "Filter Value,109,110,111,112,113,114,115,116\n"
    "Start check,117,118,119,120,121\n"
    "Wait Value,122,123,124");

// distinct_file with line `line` (from 0) replaced by `text`.
QByteArray distinct_file_with(int line, const QByteArray &text)
{
    // `line` must be 0 to 4, as the list is indexed without a check. The join puts back exactly
    // the line ends the split removed, so a text ending in "\r" gives a CRLF on that one line and
    // leaves the others as they were.
    QList<QByteArray> lines = distinct_file.split('\n');
    lines[line] = text;
    return lines.join('\n');
}

// The in-memory counterpart of distinct_file. Each value tells its own position: index 10 holds
// 111, which is filter_hue1, so a value loaded into the wrong variable shows up in the comparison
// as a misplaced number.
ConfigValues distinct_values()
{
    ConfigValues values{};
    for (int i = 0; i < ConfigValueCount; ++i)
        values[i] = 101 + i;
    return values;
}

// Collects the globals in the order of the file's fields. The order must stay that of the
// ConfigValues indices, because the result is compared element by element with defaults and
// distinct_values().
ConfigValues variables()
{
    return {check_left, check_right, check_top, check_bottom,
            master_left, master_right, master_top, master_bottom,
            filter_loc1, filter_loc2, filter_hue1, filter_hue2,
            filter_sat1, filter_sat2, filter_val1, filter_val2,
            start_left, start_right, start_top, start_bottom, start_threshold,
            input_wait, ok_hold, ng_hold};
}

// The mask drops the file type bits and keeps the permission bits. A path that cannot be examined
// gives 0, which is_read_only() then reports as a failure because the owner's read bit is missing.
mode_t mode_of(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Tells a replaced file from one written in place: renaming a new file over the old name changes
// the inode number, while writing into the existing file keeps it. Gives 0 when the path cannot be
// examined.
ino_t inode_of(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_ino;
}

::testing::AssertionResult is_read_only(const QString &path)
{
    const mode_t mode = mode_of(path);
    // The owner must be able to read and nobody may have a write bit: 0444 and 0400 pass, 0644 and
    // 0000 fail. Reading the mode works for root too, where trying to open the file for writing
    // would prove nothing.
    if ((mode & S_IRUSR) && !(mode & (S_IWUSR | S_IWGRP | S_IWOTH)))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path.toStdString() << " has mode 0" << std::oct << mode;
}

// Hidden and system entries are included so that a leftover temporary file shows up even under a
// dot name. Sorting by name lets the tests compare the result with a fixed list.
QStringList folder_entries(const QString &path = QStringLiteral("."))
{
    return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Name);
}

// Empties the working folder, whatever a previous test left there with whatever mode.
void clear_working_folder()
{
    // A folder left without its write bit would refuse the removals below, so the owner's write
    // and search bits come back first. They are added to the present permissions, which leaves the
    // other bits alone.
    QFile::setPermissions(QStringLiteral("."), QFile::permissions(QStringLiteral(".")) | QFileDevice::WriteOwner
                                                   | QFileDevice::ExeOwner);
    for (const QString &name : folder_entries()) {
        const QFileInfo info(name);
        // isDir() follows links, so a link to a folder has to be told apart here. It is removed as
        // a plain entry; removeRecursively() would empty the folder it points to.
        if (info.isDir() && !info.isSymLink())
            QDir(name).removeRecursively();
        else
            QFile::remove(name);
    }
}

// A file without a final line end gives one element per line; a final line end adds an empty last
// element. Callers use value(i), which yields an empty array for a missing line, so a short file
// fails the comparison instead of stopping the run.
QList<QByteArray> file_lines(const QString &path)
{
    return read_file(path).split('\n');
}

// Takes away what lets root write past permission bits, so that a folder without write bits
// refuses new files as it would for an ordinary user. Only the calling thread is affected.
bool drop_file_overrides()
{
    // Version 3 of the interface spreads the capability sets over two 32-bit words, hence the
    // array of two. The pid of 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    // Capabilities are numbered bits: cap / 32 picks the word and cap % 32 the bit, so CAP_FOWNER,
    // number 3, is bit 3 of word 0. Effective and permitted are cleared together, because the
    // kernel refuses an effective capability that is not permitted, and one still permitted could
    // be switched on again.
    for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        data[cap / 32].effective &= ~(1u << (cap % 32));
        data[cap / 32].permitted &= ~(1u << (cap % 32));
    }
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

// The window is started by each test, with or without a "Master.txt" in place beforehand.
class ConfigTest : public StationTest
{
protected:
    // Makes no window, so that a test can first put a file, a folder or nothing under the name
    // "Master.txt".
    void SetUp() override { clear_working_folder(); }

    void start_with(const QByteArray &content)
    {
        // The file has to exist before the window does, because it is read while the station
        // starts; written later, it would not be loaded.
        write_file(master, content);
        make_window();
    }
    void start_without_file() { make_window(); }

    // Checks that the widgets show each variable limited to the widget's range while the variable
    // itself may lie outside it: an ok_hold of 6000 shows as 5000, a filter_sat1 of -7 as 0. The
    // ranges are repeated here as plain numbers, so a changed form range needs a change here too.
    void expect_widgets_show_variables()
    {
        EXPECT_EQ(ui->wait_input->value(), std::clamp(input_wait, 10, 5000));
        EXPECT_EQ(ui->wait_ok->value(), std::clamp(ok_hold, 10, 5000));
        EXPECT_EQ(ui->wait_ng->value(), std::clamp(ng_hold, 10, 5000));
        const std::pair<QScrollBar *, int> sliders[] = {
            {ui->loc1, filter_loc1}, {ui->loc2, filter_loc2}, {ui->HUE1, filter_hue1}, {ui->HUE2, filter_hue2},
            {ui->SAT1, filter_sat1}, {ui->SAT2, filter_sat2}, {ui->VAL1, filter_val1}, {ui->VAL2, filter_val2},
        };
        for (const auto &[slider, value] : sliders)
            EXPECT_EQ(slider->value(), std::clamp(value, 0, 500)) << slider->objectName().toStdString();
    }
};

// The statements run in a child process, which reports through its exit status.
class ConfigDeathTest : public ConfigTest
{
protected:
    // Exit values: 0 when the new wait value is held in memory after the save, 2 when the limit
    // could not be set, 3 when the value was lost. The state of the file is checked by the parent
    // afterwards.
    int save_under_file_size_limit()
    {
        // By default a write past the size limit ends the process with SIGXFSZ. Ignored, the
        // signal turns into an ordinary write error, which is the failure the save has to handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit binds this process alone, so it has to be set in the child: the parent and
        // later tests still write files of any size. The complete text is far longer than 40 bytes
        // and cannot be written whole.
        const rlimit limit{40, 40};  // well inside the first line of the new text
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            return 2;
        ui->wait_input->setValue(4321);
        ui->config_save->click();
        return input_wait == 4321 ? 0 : 3;
    }

    // Each step has its own exit value, so a failure names its cause: 2 preparation, 3 folder
    // still open to new files, 4 file replaced instead of written in place, 5 wrong content, 0
    // success.
    int save_as_ordinary_user_in_closed_folder()
    {
        // The capabilities go first and the folder's mode second; changing the mode then still
        // works for the folder's owner. Without the first step a root process would ignore the
        // missing write bit.
        if (!drop_file_overrides() || ::chmod(".", 0555) != 0)
            return 2;
        if (QFile probe(QStringLiteral("probe")); probe.open(QIODevice::WriteOnly))
            return 3;  // the folder still takes new files: the fallback would not be reached
        // Taken before the save: the same number afterwards shows that the existing file was
        // written into and not exchanged for a new one.
        const ino_t inode = inode_of(master);
        ui->wait_input->setValue(4321);
        ui->config_save->click();
        if (inode_of(master) != inode)
            return 4;
        // Expects the file to have started from the defaults: 100 and 1000 are the untouched hold
        // times, and 4321 alone comes from the spin box.
        return read_file(master).endsWith("Wait Value,4321,100,1000") ? 0 : 5;
    }
};

// ---------------------------------------------------------------------------------------------
// Reading at start-up

struct ReaderCase {
    const char *name;
    QByteArray content;
    std::vector<std::pair<int, int>> changed;  // (index, value) that differ from the defaults
    bool from_distinct = false;                // start from distinct_values() instead
};

// GoogleTest finds this by argument type when it reports a parameter. Without it a failure would
// show the raw bytes of the object instead of the name of the case.
void PrintTo(const ReaderCase &c, std::ostream *os) { *os << c.name; }

class ReaderTest : public ConfigTest, public ::testing::WithParamInterface<ReaderCase>
{
protected:
    void SetUp() override
    {
        // Clearing comes first; the other way round it would delete the file the case has just put
        // in place.
        ConfigTest::SetUp();
        start_with(GetParam().content);
    }
};

TEST_P(ReaderTest, LoadsByPositionAndShowsTheValuesClamped)
{
    const ReaderCase &c = GetParam();
    // The expectation starts from one of the two complete lists and then takes the listed
    // exceptions, so a case names just the values it is about. All the others are still compared,
    // which catches a value that spills into a neighbouring field.
    ConfigValues expected = c.from_distinct ? distinct_values() : defaults;
    for (const auto &[index, value] : c.changed)
        expected[index] = value;

    EXPECT_EQ(variables(), expected);
    expect_widgets_show_variables();
    EXPECT_EQ(read_file(master), c.content) << "a file that could be read is not rewritten at start-up";
}

// A field that is present but unreadable as an int gives 0, while an absent one keeps its default.
// So "d,," sets the first two start values to 0 and leaves the other three, and an empty line
// leaves its whole group. In the binary case the second line reads as 0 (bad text), 0 ("7"
// followed by a zero byte) and 8, and the third line has no comma and therefore no values.
// 2147483647 loads, 2147483648 is one too many and gives 0.
const ReaderCase reader_cases[] = {
    {"default_file", default_file, {}},
    {"every_field_by_position", distinct_file, {}, true},
    {"replaced_labels",
     bytes("Any other text,1,2,3,4\n"
           "\xE1\xBA\xA2nh m\xE1\xBA\xABu,380,440,185,262\n"
           "Filter Value,90,90,0,300,0,300,130,300\n"
           "Start check,30,100,30,100,100\n"
           ",600,700,800"),
     {{CheckLeft, 1}, {CheckRight, 2}, {CheckTop, 3}, {CheckBottom, 4},
      {InputWait, 600}, {OkHold, 700}, {NgHold, 800}}},
    {"ninth_filter_value_ignored",
     bytes("V\xC3\xB9ng check,300,470,141,300\n"
           "\xE1\xBA\xA2nh m\xE1\xBA\xABu,380,440,185,262\n"
           "Filter Value,1,2,3,4,5,6,7,8,9\n"
           "Start check,11,12,13,14,15\n"
           "Wait Value,500,100,1000"),
     {{FilterLoc1, 1}, {FilterLoc2, 2}, {FilterHue1, 3}, {FilterHue2, 4},
      {FilterSat1, 5}, {FilterSat2, 6}, {FilterVal1, 7}, {FilterVal2, 8},
      {StartLeft, 11}, {StartRight, 12}, {StartTop, 13}, {StartBottom, 14}, {StartThreshold, 15}}},
    {"letters_give_zero_below_the_spin_box_minimum",
     bytes("V\xC3\xB9ng check,300,470,141,300\n"
           "\xE1\xBA\xA2nh m\xE1\xBA\xABu,380,440,185,262\n"
           "Filter Value,90,90,0,300,0,300,130,300\n"
           "Start check,30,100,30,100,100\n"
           "Wait Value,abc,12x,0x10"),
     {{InputWait, 0}, {OkHold, 0}, {NgHold, 0}}},
    {"empty_fields_give_zero",
     bytes("V\xC3\xB9ng check,300,,141,300\n"
           "\xE1\xBA\xA2nh m\xE1\xBA\xABu,380,440,185,262\n"
           "Filter Value,90,90,0,300,0,300,130,300\n"
           "Start check,30,100,30,100,100\n"
           "Wait Value,500,100,"),
     {{CheckRight, 0}, {NgHold, 0}}},
    {"hue2_above_the_slider_range",
     bytes("V\xC3\xB9ng check,300,470,141,300\n"
           "\xE1\xBA\xA2nh m\xE1\xBA\xABu,380,440,185,262\n"
           "Filter Value,90,90,0,600,-7,300,130,300\n"
           "Start check,30,100,30,100,100\n"
           "Wait Value,500,6000,1000"),
     {{FilterHue2, 600}, {FilterSat1, -7}, {OkHold, 6000}}},
    {"negative_values",
     bytes("V\xC3\xB9ng check,-5,470,141,300\n"
           "\xE1\xBA\xA2nh m\xE1\xBA\xABu,380,440,-185,262\n"
           "Filter Value,90,90,0,300,0,300,130,300\n"
           "Start check,30,100,30,100,100\n"
           "Wait Value,500,100,1000"),
     {{CheckLeft, -5}, {MasterTop, -185}}},
    {"int_range_limits",
     bytes("V\xC3\xB9ng check,300,470,141,300\n"
           "\xE1\xBA\xA2nh m\xE1\xBA\xABu,380,440,185,262\n"
           "Filter Value,90,90,0,300,0,300,130,300\n"
           "Start check,2147483647,-2147483648,2147483648,-2147483649,99999999999999999999\n"
           "Wait Value,500,100,1000"),
     {{StartLeft, INT_MAX}, {StartRight, INT_MIN}, {StartTop, 0}, {StartBottom, 0}, {StartThreshold, 0}}},
    {"crlf_line_ends",
     bytes("V\xC3\xB9ng check,101,102,103,104\r\n"
           "\xE1\xBA\xA2nh m\xE1\xBA\xABu,105,106,107,108\r\n"
           "Filter Value,109,110,111,112,113,114,115,116\r\n"
           "Start check,117,118,119,120,121\r\n"
           "Wait Value,122,123,124\r\n"),
     {}, true},
    {"short_file_keeps_defaults_of_missing_values",
     bytes("V\xC3\xB9ng check,1,2,3,4\n"
           "\xE1\xBA\xA2nh m\xE1\xBA\xABu,5,6"),
     {{CheckLeft, 1}, {CheckRight, 2}, {CheckTop, 3}, {CheckBottom, 4}, {MasterLeft, 5}, {MasterRight, 6}}},
    {"short_lines_keep_defaults_of_missing_fields",
     bytes("a,1\n"
           "\n"
           "c,2,3\n"
           "d,,\n"
           "e,4"),
     {{CheckLeft, 1}, {FilterLoc1, 2}, {FilterLoc2, 3}, {StartLeft, 0}, {StartRight, 0}, {InputWait, 4}}},
    {"empty_file", QByteArray(), {}},
    {"lines_after_the_fifth_ignored",
     default_file + bytes(",7\nSixth,1,2,3\nSeventh line\n"),
     {}},
    // Starts with what a UTF-16 byte-order mark looks like: the reader still takes it as UTF-8.
    {"binary_junk",
     bytes("\xFF\xFE,1,2,3,4\n"
           "\x00\x01,\xC3\x28,7\x00,8\n"
           "\x80\x81\x82\x00\xFF"),
     {{CheckLeft, 1}, {CheckRight, 2}, {CheckTop, 3}, {CheckBottom, 4},
      {MasterLeft, 0}, {MasterRight, 0}, {MasterTop, 8}}},
    // Lines of any length: what follows a line longer than a mebibyte still loads.
    {"values_then_a_mebibyte_of_junk",
     distinct_file_with(0, "V\xC3\xB9ng check,1,2,3,4," + QByteArray((2 << 20) + 3, '9')),
     {{CheckLeft, 1}, {CheckRight, 2}, {CheckTop, 3}, {CheckBottom, 4}}, true},
    // The reader takes the file in pieces of 64 KiB: here "101" is split after "10".
    {"label_longer_than_a_mebibyte",
     QByteArray((17 << 16) - 3, 'x') + distinct_file.mid(distinct_file.indexOf(',')), {}, true},
    {"field_longer_than_a_mebibyte_reads_zero",
     distinct_file_with(2, "Filter Value,109," + QByteArray(3 << 20, '7') + ",111,112,113,114,115,116"),
     {{FilterLoc2, 0}}, true},
    {"long_line_of_fields_ending_in_crlf",
     distinct_file_with(3, "Start check,117,118,119,120,121" + QByteArray(",x").repeated(600000) + "\r"),
     {}, true},
};

// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores; GoogleTest rejects others.
INSTANTIATE_TEST_SUITE_P(MasterFile, ReaderTest, ::testing::ValuesIn(reader_cases),
                         [](const ::testing::TestParamInfo<ReaderCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(ConfigTest, StartWithoutFileWritesTheDefaultsReadOnly)
{
    start_without_file();

    // Besides the values this fixes the order of the lines, the labels and the absence of a final
    // line end.
    EXPECT_EQ(read_file(master), default_file);
    EXPECT_TRUE(is_read_only(master));
    EXPECT_EQ(folder_entries(), QStringList{master}) << "no temporary file is left behind";
    EXPECT_EQ(variables(), defaults);
    expect_widgets_show_variables();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Camera-Arbelon"));
}

// The configuration table names each value's widget with its kind and range: the form must
// hold that widget, so the load, the saves and a session's widgets find what the table says.
TEST_F(ConfigTest, TheTableNamesTheFormsWidgetsWithTheirKindAndRange)
{
    start_without_file();
    for (const ConfigValueSpec &e : config_table) {
        // Adds the entry's name to each failure inside the loop, which would otherwise not say
        // which row of the table was at fault.
        SCOPED_TRACE(e.name);
        const QString name = QLatin1String(e.widget);
        if (e.kind == ConfigWidget::Slider) {
            // The lookup goes by object name and type together, so a widget of the right name but
            // another class also gives null. The assertion ends the test there, before the pointer
            // is used.
            const auto *slider = window->findChild<QScrollBar *>(name);
            ASSERT_NE(slider, nullptr);
            EXPECT_EQ(slider->minimum(), e.low);
            EXPECT_EQ(slider->maximum(), e.high);
        } else if (e.kind == ConfigWidget::SpinBox) {
            const auto *spin = window->findChild<QDoubleSpinBox *>(name);
            ASSERT_NE(spin, nullptr);
            EXPECT_EQ(spin->minimum(), e.low);
            EXPECT_EQ(spin->maximum(), e.high);
            // The variables are ints and the box holds a double, so the box must show no decimals
            // for a value to pass between them without a fraction.
            EXPECT_EQ(spin->decimals(), 0);
        } else {
            // Rows of any other kind have no widget and must leave the name empty.
            EXPECT_TRUE(name.isEmpty());
        }
    }
}

TEST_F(ConfigTest, SavesRewriteTheReadOnlyFileFromTheVariablesAsTheyStand)
{
    write_file(master, distinct_file);
    // Read-only for everyone, as the program itself leaves the file, so that the first save
    // already has to get past the missing write bits.
    QFile::setPermissions(master, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    make_window();

    // The operator moves sliders and spin boxes; without a save nothing follows them.
    const int slider_positions[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // In the order of the fields on the filter line, which is why the positions 1 to 8 appear
    // there in sequence after Save_filter.
    QScrollBar *const sliders[] = {ui->loc1, ui->loc2, ui->HUE1, ui->HUE2, ui->SAT1, ui->SAT2, ui->VAL1, ui->VAL2};
    for (int i = 0; i < 8; ++i)
        sliders[i]->setValue(slider_positions[i]);
    ui->wait_input->setValue(1234);
    ui->wait_ok->setValue(2345);
    ui->wait_ng->setValue(3456);
    // The widgets have moved, yet variables and file still hold 101 to 124: a widget's value
    // arrives through a save and not by moving it.
    EXPECT_EQ(variables(), distinct_values());
    EXPECT_EQ(read_file(master), distinct_file);

    const ino_t before = inode_of(master);
    ui->config_save->click();
    EXPECT_EQ(input_wait, 1234);
    EXPECT_EQ(ok_hold, 2345);
    EXPECT_EQ(ng_hold, 3456);
    EXPECT_EQ(filter_hue1, 111) << "config_save leaves the filter values alone";
    // The whole file is written again, but just the three wait values come from the widgets. The
    // filter line still reads 109 to 116 although the sliders stand at 1 to 8.
    EXPECT_EQ(read_file(master), bytes("V\xC3\xB9ng check,101,102,103,104\n"
                                       "\xE1\xBA\xA2nh m\xE1\xBA\xABu,105,106,107,108\n"
                                       "Filter Value,109,110,111,112,113,114,115,116\n"
                                       "Start check,117,118,119,120,121\n"
                                       "Wait Value,1234,2345,3456"));
    EXPECT_TRUE(is_read_only(master));
    EXPECT_NE(inode_of(master), before) << "the new content replaces the file, it is not written into it";
    EXPECT_EQ(folder_entries(), QStringList{master});

    // Teaching sets region values directly before it saves the filter.
    check_left = -5;
    // Zero and the smallest int, like the negative value before them, must reach the file as plain
    // decimal numbers, without clamping, because region values have no widget that would limit
    // them.
    master_top = 0;
    start_threshold = INT_MIN;
    // Moved but not saved by config_save, so the 4000 must show up neither in input_wait nor in
    // the file.
    ui->wait_input->setValue(4000);
    invoke("Save_filter");
    EXPECT_EQ(input_wait, 1234) << "Save_filter does not read the spin boxes";
    EXPECT_EQ(read_file(master), bytes("V\xC3\xB9ng check,-5,102,103,104\n"
                                       "\xE1\xBA\xA2nh m\xE1\xBA\xABu,105,106,0,108\n"
                                       "Filter Value,1,2,3,4,5,6,7,8\n"
                                       "Start check,117,118,119,120,-2147483648\n"
                                       "Wait Value,1234,2345,3456"));
    EXPECT_TRUE(is_read_only(master));
    EXPECT_EQ(folder_entries(), QStringList{master});
}

TEST_F(ConfigTest, ClampedAndNegativeValuesReachTheFileOnlyThroughTheirSave)
{
    start_with(bytes("V\xC3\xB9ng check,-5,470,141,300\n"
                     "\xE1\xBA\xA2nh m\xE1\xBA\xABu,380,440,185,262\n"
                     "Filter Value,90,90,0,600,0,300,130,300\n"
                     "Start check,30,100,30,100,100\n"
                     "Wait Value,letters,100,1000"));
    // Variable and widget have to disagree here, 0 against 10 and 600 against 500; the rest of the
    // test follows which of the two each save writes.
    ASSERT_EQ(input_wait, 0);
    ASSERT_EQ(ui->wait_input->value(), 10);
    ASSERT_EQ(filter_hue2, 600);
    ASSERT_EQ(ui->HUE2->value(), 500);

    // Reads the boxes back, so the shown 10 replaces the 0 in memory and in the file. The 600 is
    // written as it stands, since this save does not look at the sliders.
    ui->config_save->click();
    EXPECT_EQ(input_wait, 10);
    EXPECT_EQ(filter_hue2, 600);
    EXPECT_EQ(read_file(master), bytes("V\xC3\xB9ng check,-5,470,141,300\n"
                                       "\xE1\xBA\xA2nh m\xE1\xBA\xABu,380,440,185,262\n"
                                       "Filter Value,90,90,0,600,0,300,130,300\n"
                                       "Start check,30,100,30,100,100\n"
                                       "Wait Value,10,100,1000"));

    // Now the sliders are read: the limited 500 replaces the 600. The negative region value still
    // passes through unchanged.
    invoke("Save_filter");
    EXPECT_EQ(filter_hue2, 500);
    EXPECT_EQ(file_lines(master).value(2), QByteArray("Filter Value,90,90,0,500,0,300,130,300"));
    EXPECT_EQ(file_lines(master).value(0), bytes("V\xC3\xB9ng check,-5,470,141,300"));
}

TEST_F(ConfigTest, CreatDataWritesTheTextUnchangedAndReadOnly)
{
    start_without_file();
    const QByteArray master_before = read_file(master);
    // The direct connection runs the slot inside this call, so the files can be checked right
    // after it. The result tells that the slot was found and called, not that the write worked. A
    // failed assertion leaves just the lambda and the test goes on.
    auto creat_data = [this](const QString &name, const QString &text) {
        ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), "creat_data", Qt::DirectConnection,
                                              Q_ARG(QString, name), Q_ARG(QString, text)));
    };

    creat_data(QStringLiteral("note"), QStringLiteral("x"));
    EXPECT_EQ(read_file(QStringLiteral("note.txt")), QByteArray("x"));
    EXPECT_TRUE(is_read_only(QStringLiteral("note.txt")));

    // A second write goes over the read-only file; no byte-order mark, no terminator added.
    creat_data(QStringLiteral("note"), QString::fromUtf8("y\n\xE1\xBA\xAB"));
    EXPECT_EQ(read_file(QStringLiteral("note.txt")), bytes("y\n\xE1\xBA\xAB"));
    EXPECT_TRUE(is_read_only(QStringLiteral("note.txt")));

    // A path under a regular file cannot be written, not even by root: nothing happens.
    creat_data(QStringLiteral("note.txt/inner"), QStringLiteral("z"));
    EXPECT_EQ(read_file(QStringLiteral("note.txt")), bytes("y\n\xE1\xBA\xAB"));
    // The extra parentheses keep the comma inside the braces from being taken as a separator of
    // macro arguments.
    EXPECT_EQ(folder_entries(), (QStringList{master, QStringLiteral("note.txt")}));
    EXPECT_EQ(read_file(master), master_before);
}

// ---------------------------------------------------------------------------------------------
// Files that cannot be read or written

TEST_F(ConfigTest, DirectoryInPlaceOfTheFileGivesDefaultsAndIsLeftAlone)
{
    // A directory under the file's name stops root as well: it can be neither opened for writing
    // nor replaced by renaming a regular file over it.
    ASSERT_TRUE(QDir().mkdir(master));
    write_file(master + QStringLiteral("/inside"), "kept");
    // Gives 0750, a mode unlike the read-only one the program sets on its files, so a stray change
    // of permissions would be noticed. The mode is read back afterwards and compared at the end.
    ASSERT_TRUE(QFile::setPermissions(master, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup));
    const mode_t mode = mode_of(master);
    start_without_file();

    EXPECT_EQ(variables(), defaults);
    expect_widgets_show_variables();

    // Both saving commands are tried, as each takes over its own widgets and then meets the same
    // unwritable target.
    ui->wait_input->setValue(777);
    ui->config_save->click();
    ui->HUE1->setValue(55);
    invoke("Save_filter");
    EXPECT_EQ(input_wait, 777) << "a save that cannot write keeps the values in memory";
    EXPECT_EQ(filter_hue1, 55);

    EXPECT_TRUE(QFileInfo(master).isDir());
    EXPECT_EQ(mode_of(master), mode) << "the directory's mode is not touched";
    EXPECT_EQ(folder_entries(master), QStringList{QStringLiteral("inside")});
    EXPECT_EQ(read_file(master + QStringLiteral("/inside")), QByteArray("kept"));
    EXPECT_EQ(folder_entries(), QStringList{master}) << "no temporary file is left behind";
}

TEST_F(ConfigTest, SaveIntoARemovedWorkingFolderKeepsTheValues)
{
    start_without_file();
    // The absolute path must be fetched now; once the current folder is removed there is no path
    // left to ask for.
    const QString home = QDir::currentPath();
    const QByteArray before = read_file(master);
    // Such a file may exist on the machine already. Remembering that makes the last check look for
    // a change and not for mere absence.
    const bool root_had_one = QFileInfo::exists(QStringLiteral("/Master.txt"));

    ASSERT_TRUE(QDir().mkdir(QStringLiteral("gone")));
    ASSERT_EQ(::chdir("gone"), 0);
    // Linux lets an empty folder be removed while a process stands in it. The process is left in a
    // folder without a name, where no file can be created, not even by root. The removal goes
    // through `home`, since a relative "gone" would be looked up inside the folder itself.
    ASSERT_TRUE(QDir(home).rmdir(QStringLiteral("gone")));

    ui->wait_ok->setValue(4444);
    ui->config_save->click();
    invoke("Save_filter");
    EXPECT_EQ(ok_hold, 4444);

    // Needed before the checks below, which use relative names, and for later tests in the same
    // process, which would otherwise start in the removed folder.
    ASSERT_EQ(::chdir(QFile::encodeName(home).constData()), 0);
    EXPECT_EQ(read_file(master), before);
    EXPECT_EQ(folder_entries(), QStringList{master});
    EXPECT_EQ(QFileInfo::exists(QStringLiteral("/Master.txt")), root_had_one) << "nothing lands elsewhere";
}

// A save cut short by the file size limit leaves the previous file as it was.
TEST_F(ConfigDeathTest, SaveFailingMidwayLeavesThePreviousFileWhole)
{
    start_with(distinct_file);
    // Done after the start, because a file that could be read keeps the mode it was written with.
    QFile::setPermissions(master, QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const QByteArray before = read_file(master);

    // The child works on its own copy of the window and the variables but on the same files, so
    // the parent can judge what the failed save left behind. _exit() ends the child without
    // running exit handlers or static destructors.
    EXPECT_EXIT(_exit(save_under_file_size_limit()), ::testing::ExitedWithCode(0), "");

    EXPECT_EQ(read_file(master), before);
    EXPECT_TRUE(is_read_only(master));
    EXPECT_EQ(folder_entries(), QStringList{master}) << "the cut-short temporary file is removed";
}

// In a folder that takes no new file the save writes the file in place, lifting and restoring
// its read-only mode. Root ignores permission bits, so the child gives up the capabilities that
// let it; it then meets the folder's and the file's modes as an ordinary user would.
TEST_F(ConfigDeathTest, FolderTakingNoNewFileIsWrittenInPlace)
{
    start_without_file();
    // If the file were writable from the start, the save would have no mode to lift and the final
    // check would say nothing about restoring it.
    ASSERT_TRUE(is_read_only(master));

    // The dropped capabilities and the changed variables vanish with the child, but the folder's
    // mode 0555 stays on disk. The parent therefore opens the folder again straight after, whether
    // or not the child succeeded.
    EXPECT_EXIT(_exit(save_as_ordinary_user_in_closed_folder()), ::testing::ExitedWithCode(0), "");
    ::chmod(".", 0755);

    QByteArray expected = default_file;
    // One field differs from the defaults, 500 becoming 4321; the label is part of the pattern so
    // that no other number can match.
    expected.replace("Wait Value,500,", "Wait Value,4321,");
    EXPECT_EQ(read_file(master), expected);
    EXPECT_TRUE(is_read_only(master));
    EXPECT_EQ(folder_entries(), QStringList{master});
}
