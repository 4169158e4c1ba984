// Faults on a running line: the camera, "find.png", "Master.txt" and the counter store failing
// while parts pass, and the station judging the parts after each fault correctly by itself.
#include "support/station_fixture.h"

#include "core/master_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// 44 frames a part: presence holds 2 frames, OK 3 and NG 10, so even an NG part rested long
// enough after a fault that ends early in its dwell.
const LineTiming timing{2, 30, 2, 10};
constexpr int part_frames = 44;
constexpr int rest_from = 2;    // first phase of a part's dwell
constexpr int gap_from = 34;    // first phase of bare conveyor after a part
static_assert(part_frames == 2 + 30 + 2 + 10, "timing and constants disagree");
// OK, OK, NG, repeated: part 2, 5, 8 ... are NG.
const std::vector<bool> sequence{true, true, false};

const QString master_txt = QStringLiteral("Master.txt");
const QString find_png = QStringLiteral("find.png");

// The frame at which part `part` is at `phase` of its passage.
long long at(int part, int phase)
{
    return static_cast<long long>(part) * part_frames + phase;
}

// What the line's parts are, as the verdict string of a run without faults.
std::string line_verdicts(int parts)
{
    std::string s;
    for (int p = 0; p < parts; ++p)
        s += sequence[static_cast<size_t>(p) % sequence.size()] ? 'O' : 'N';
    return s;
}

// The taught station: default regions and filter, holds of 2, 3 and 10 frames.
QByteArray taught_master_txt()
{
    ConfigValues v = default_config();
    v[InputWait] = 60;
    v[OkHold] = 30;
    v[NgHold] = 100;
    return format_master_text(v).toUtf8();
}

// "find.png" as teaching cuts it from part 0, OK, at rest.
QByteArray taught_master_png()
{
    const QByteArray bytes = ::taught_master_png(SimulatedLine(sequence, timing), rest_from + 1);
    EXPECT_FALSE(bytes.isEmpty());
    return bytes;
}

// The entries of the working folder, for "nothing else was written" checks.
QStringList folder_entries()
{
    // System: a link whose target cannot be reached is listed too.
    return QDir(QStringLiteral(".")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                               QDir::Name);
}

QString store_folder()
{
    return QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
}

// The counter store's keys as they are on disk.
std::map<std::string, std::string> stored_counters()
{
    std::map<std::string, std::string> keys;
    for (const QByteArray &line : read_file(store_folder() + QStringLiteral("/settingName.conf")).split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            keys[line.left(eq).trimmed().toStdString()] = line.mid(eq + 1).trimmed().toStdString();
    }
    return keys;
}

} // namespace

class FaultTest : public StationTest
{
protected:
    void SetUp() override
    {
        write_file(master_txt, taught_master_txt());
        png = taught_master_png();
        write_file(find_png, png);
        make_window();
        ASSERT_EQ(input_wait, 60);
        ASSERT_EQ(ng_hold, 100);
    }

    // Runs `parts` passages of the line with checking on, the timers' slots every 3 frames and
    // `fault(frame)` before each frame. Returns one letter per part: what the counters took
    // while it passed: 'O', 'N', '-' for nothing, '?' for anything else.
    std::string run_line(int parts, const std::function<void(long long)> &fault = {})
    {
        std::vector<std::pair<int, int>> counts;
        const long long end = at(parts, 0);
        camera.before_frame = [&](long long n) {
            if (n == 0) {
                if (ui->is_teaching->isChecked())
                    click(ui->is_teaching);  // its rectangle would be drawn into the check region
                click(ui->Start);
            }
            if (n % part_frames == 0)
                counts.emplace_back(ok_count, ng_count);
            if (n >= end) {
                click(ui->Start);  // checking off, as the next run starts by switching it on
                click(ui->Open_camera);
                return;
            }
            if (n % 3 == 0)
                tick();
            if (fault)
                fault(n);
        };
        use_camera(&camera);
        window->show();
        try {
            click(ui->Open_camera);  // returns once the hook has closed the camera
        } catch (const std::exception &e) {
            // In the station this would have gone on through Qt's event handling and ended it.
            ADD_FAILURE() << "an exception left the capture loop at frame " << camera.next_frame() << ": " << e.what();
            camera.release();
            return "exception";
        }
        EXPECT_EQ(camera_open, 0);
        EXPECT_EQ(camera.next_frame(), end);
        std::string verdicts;
        for (size_t p = 0; p + 1 < counts.size(); ++p) {
            const int ok = counts[p + 1].first - counts[p].first, ng = counts[p + 1].second - counts[p].second;
            verdicts += ok == 1 && ng == 0 ? 'O' : ok == 0 && ng == 1 ? 'N' : ok == 0 && ng == 0 ? '-' : '?';
        }
        return verdicts;
    }

    SimCamera camera{SimulatedLine(sequence, timing), SimCamera::Pacing::Driven};
    QByteArray png;
};

TEST_F(FaultTest, LineWithoutFaultsIsJudgedPartByPart)
{
    EXPECT_EQ(run_line(6), line_verdicts(6));
    EXPECT_EQ(ok_count, 4);
    EXPECT_EQ(ng_count, 2);
    const SimulatedLine &line = camera.line();
    EXPECT_EQ(ok_count, line.parts_inspected_before(at(6, 0), true));
    EXPECT_EQ(ng_count, line.parts_inspected_before(at(6, 0), false));
}

// The camera stops delivering frames and comes back. Frames that are not delivered are not
// analysed: a part the camera never showed is not counted; every other part is judged once.
TEST_F(FaultTest, CameraOutageSkipsFramesAndTheStationResumes)
{
    struct Case {
        const char *name;
        long long from, to;  // frames whose reads fail
        std::string verdicts;
    };
    const Case cases[] = {
        {"in the gap between parts", at(1, gap_from + 1), at(1, gap_from + 8), "OONOON"},
        {"while a part rests, after its verdict", at(1, 20), at(1, 31), "OONOON"},
        {"while an NG part rests, before its verdict", at(2, rest_from), at(2, rest_from + 6), "OONOON"},
        {"while an OK part rests, before its verdict", at(3, rest_from + 1), at(3, rest_from + 4), "OONOON"},
        {"across a whole passage", at(1, 28), at(2, gap_from + 2), "OO-OON"},
        // Frames that are not delivered cannot judge the part: it is neither OK nor NG.
        {"from before an OK part's verdict until it has left", at(3, rest_from + 1), at(3, gap_from + 2), "OON-ON"},
        {"across several passages", at(0, 30), at(3, gap_from + 3), "O---ON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        make_window();
        camera.fail_reads = false;
        const int ok_before = ok_count, ng_before = ng_count;
        const std::string verdicts = run_line(6, [&](long long n) { camera.fail_reads = n >= c.from && n < c.to; });
        EXPECT_EQ(verdicts, c.verdicts);
        EXPECT_FALSE(camera.fail_reads);
        // The counters took exactly what the verdicts say, and stored it.
        EXPECT_EQ(ok_count - ok_before, std::count(verdicts.begin(), verdicts.end(), 'O'));
        EXPECT_EQ(ng_count - ng_before, std::count(verdicts.begin(), verdicts.end(), 'N'));
        EXPECT_EQ(stored_counters()["OK"], std::to_string(ok_count));
        EXPECT_EQ(stored_counters()["NG"], std::to_string(ng_count));
        if (::testing::Test::HasFailure())
            break;
    }
}

// Frames of another size or sample format in the middle of a run, from the late dwell of part 1
// to the end of part 3's passage. Frames that carry the same picture are judged as usual; a
// frame too small for the check region cannot be verified (NG); a frame the station cannot use
// at all is skipped.
TEST_F(FaultTest, FramesOfAnotherSizeOrFormatMidRun)
{
    using Alter = std::function<void(cv::Mat &)>;
    const cv::Scalar conveyor(196, 204, 200);
    struct Case {
        const char *name;
        Alter alter;
        std::string verdicts;
    };
    const Case cases[] = {
        {"1280x720, picture at the top left",
         [&](cv::Mat &f) {
             cv::Mat big(720, 1280, CV_8UC3, conveyor);
             f.copyTo(big(cv::Rect(0, 0, f.cols, f.rows)));
             f = big;
         },
         "OONOON"},
        {"641x481, rows not a multiple of 4 bytes",
         [](cv::Mat &f) { cv::copyMakeBorder(cv::Mat(f), f, 0, 1, 0, 1, cv::BORDER_REPLICATE); }, "OONOON"},
        {"grey, 8-bit 1 channel", [](cv::Mat &f) { cv::cvtColor(cv::Mat(f), f, cv::COLOR_BGR2GRAY); }, "OONOON"},
        {"4 channels", [](cv::Mat &f) { cv::cvtColor(cv::Mat(f), f, cv::COLOR_BGR2BGRA); }, "OONOON"},
        {"16-bit, 3 channels", [](cv::Mat &f) { cv::Mat(f).convertTo(f, CV_16UC3, 256.0, 128.0); }, "OONOON"},
        {"320x240, smaller than the check region",
         [](cv::Mat &f) { f = cv::Mat(f, cv::Rect(0, 0, 320, 240)).clone(); }, "OONNON"},
        {"2 channels, unusable",
         [](cv::Mat &f) {
             cv::Mat two(f.rows, f.cols, CV_8UC2);
             int from_to[] = {0, 0, 1, 1};
             cv::mixChannels(&f, 1, &two, 1, from_to, 2);
             f = two;
         },
         "OO--ON"},
        {"empty", [](cv::Mat &f) { f.release(); }, "OO--ON"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        make_window();
        const long long from = at(1, 28), to = at(3, gap_from + 6);
        camera.alter_frame = [&](long long n, cv::Mat &f) {
            if (n >= from && n < to)
                c.alter(f);
        };
        // What the station works on is always a B, G, R frame.
        const auto frame_in_use_is_bgr = [&](long long n) {
            if (n > from && n <= to) {
                ASSERT_EQ(camera_frame.type(), CV_8UC3) << "frame " << n;
            }
        };
        EXPECT_EQ(run_line(6, frame_in_use_is_bgr), c.verdicts);
        camera.alter_frame = nullptr;
        if (::testing::Test::HasFailure())
            break;
    }
}

// "find.png" turns bad while checking runs, from the gap before part 3 to the gap after part 4:
// a part that cannot be verified against the master image is NG. Once the file is good again the
// parts are judged as before.
TEST_F(FaultTest, BadMasterImageJudgesNgUntilItIsRestored)
{
    QImage large(200, 200, QImage::Format_RGB888);
    large.fill(Qt::white);
    ASSERT_TRUE(large.save(QStringLiteral("large.png")));
    const QByteArray large_png = read_file(QStringLiteral("large.png"));
    QFile::remove(QStringLiteral("large.png"));

    const auto replace = [](const QByteArray &bytes) {
        QFile::remove(find_png);
        write_file(find_png, bytes);
    };
    struct Case {
        const char *name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"deleted", [] { QFile::remove(find_png); }},
        {"truncated in place", [&] { write_file(find_png, png.left(png.size() / 2)); }},
        {"larger than the check region", [&] { replace(large_png); }},
        {"not a picture", [&] { replace("this is no PNG file\n"); }},
        {"empty", [&] { write_file(find_png, QByteArray()); }},
        {"a folder", [] { QFile::remove(find_png); QDir().mkdir(find_png); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        make_window();
        const std::string verdicts = run_line(8, [&](long long n) {
            if (n == at(2, gap_from + 2))
                c.spoil();
            if (n == at(4, gap_from + 2)) {
                QDir().rmdir(find_png);
                write_file(find_png, png);  // in place where the file is still there
            }
        });
        EXPECT_EQ(verdicts, "OONNNNOO");
        if (::testing::Test::HasFailure())
            break;
    }
}

// "Master.txt" cannot be written while the line runs: the saves write nothing, the new values
// act at once from memory, and the first save after the fault is gone writes them.
TEST_F(FaultTest, MasterTxtThatCannotBeWrittenKeepsValuesInMemory)
{
    struct Case {
        const char *name;
        std::function<void()> spoil, mend;
    };
    const Case cases[] = {
        {"a folder in its place",
         [] {
             QFile::remove(master_txt);
             ASSERT_TRUE(QDir().mkdir(master_txt));
             write_file(master_txt + QStringLiteral("/inside"), "kept");
         },
         [] { ASSERT_TRUE(QDir(master_txt).removeRecursively()); }},
        // Not even root reads or writes a path that runs through a regular file.
        {"a link through a regular file",
         [] {
             write_file(QStringLiteral("blocker"), "a regular file");
             QFile::remove(master_txt);
             ASSERT_TRUE(QFile::link(QStringLiteral("blocker/Master.txt"), master_txt));
         },
         [] {
             QFile::remove(master_txt);
             QFile::remove(QStringLiteral("blocker"));
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        make_window();
        QStringList entries_in_fault;
        QByteArray inside;
        const std::string verdicts = run_line(7, [&](long long n) {
            if (n == at(1, gap_from + 1)) {
                c.spoil();
                entries_in_fault = folder_entries();
                inside = read_file(master_txt + QStringLiteral("/inside"));
                ui->wait_input->setValue(90);  // presence after 3 frames
                ui->wait_ok->setValue(40);     // OK after 4
                ui->wait_ng->setValue(120);    // NG after 12
                click(ui->config_save);
                click(ui->Capture_pic);  // no rectangle drawn: saves the filter values only
                EXPECT_EQ(input_wait, 90);
                EXPECT_EQ(ok_hold, 40);
                EXPECT_EQ(ng_hold, 120);
            }
            if (n == at(2, gap_from + 1) || n == at(3, 20)) {
                click(ui->config_save);
                // Nothing was written: no file in the link's place, no temporary file left.
                EXPECT_EQ(folder_entries(), entries_in_fault);
                EXPECT_EQ(read_file(master_txt + QStringLiteral("/inside")), inside);
            }
            if (n == at(4, gap_from + 1)) {
                c.mend();
                click(ui->config_save);
            }
        });
        // The new holds acted from memory: every part was judged once, rightly.
        EXPECT_EQ(verdicts, "OONOONO");
        EXPECT_EQ(input_wait, 90);

        ASSERT_TRUE(QFileInfo(master_txt).isFile());
        EXPECT_FALSE(QFileInfo(master_txt).isSymLink());
        const QByteArray saved = read_file(master_txt);
        ConfigValues expected = default_config();
        expected[InputWait] = 90;
        expected[OkHold] = 40;
        expected[NgHold] = 120;
        EXPECT_EQ(parse_master_text(saved, ConfigValues{}), expected);
        EXPECT_EQ(saved, format_master_text(expected).toUtf8());
        EXPECT_EQ(QFile::permissions(master_txt) & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther),
                  QFileDevice::Permissions());
        // Only what was there before the fault (and the fault's own leftovers, gone now).
        QStringList before = entries_in_fault;
        before.removeAll(QStringLiteral("blocker"));
        EXPECT_EQ(folder_entries(), before);
        if (::testing::Test::HasFailure())
            break;
        write_file(master_txt, taught_master_txt());
    }
}

// A "Master.txt" that cannot be read at start-up: the defaults are used, and the write of the
// defaults that follows changes nothing on disk.
TEST_F(FaultTest, StartsOnDefaultsWhenMasterTxtCannotBeRead)
{
    struct Case {
        const char *name;
        std::function<void()> spoil;
        QStringList entries;
    };
    const Case cases[] = {
        {"a folder", [] { ASSERT_TRUE(QDir().mkdir(master_txt)); }, {master_txt, find_png}},
        {"a link through a regular file",
         [] {
             write_file(QStringLiteral("blocker"), "a regular file");
             ASSERT_TRUE(QFile::link(QStringLiteral("blocker/Master.txt"), master_txt));
         },
         {master_txt, QStringLiteral("blocker"), find_png}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        QFile::remove(master_txt);
        c.spoil();
        make_window();
        EXPECT_EQ(input_wait, 500);
        EXPECT_EQ(check_left, 300);
        EXPECT_EQ(ng_hold, 1000);
        EXPECT_EQ(ui->wait_input->value(), 500);
        EXPECT_EQ(QDir(master_txt).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
        EXPECT_EQ(read_file(QStringLiteral("blocker")), QByteArray(c.entries.size() == 3 ? "a regular file" : ""));
        EXPECT_EQ(folder_entries(), c.entries);
        QDir().rmdir(master_txt);
        QFile::remove(master_txt);
        QFile::remove(QStringLiteral("blocker"));
    }
}

// The counter store's folder is a regular file for a while (a path nobody, root included, can
// create a file under): counting goes on in memory and on screen, nothing is written, and the
// first count after the fault stores both full counts again.
TEST_F(FaultTest, CounterStoreThatCannotBeWrittenKeepsCountingInMemory)
{
    const QString folder = store_folder();
    ASSERT_FALSE(folder.isEmpty());
    const QString aside = folder + QStringLiteral(".aside");
    const QByteArray blocker = "not a folder";
    std::map<std::string, std::string> stored_in_fault;
    int ok_at_fault = -1, ng_at_fault = -1;
    const std::string verdicts = run_line(9, [&](long long n) {
        if (n == at(1, gap_from + 1)) {
            ASSERT_EQ(stored_counters()["OK"], "2");
            ASSERT_TRUE(QDir().rename(folder, aside));
            write_file(folder, blocker);
            ok_at_fault = ok_count;
            ng_at_fault = ng_count;
        }
        if (n == at(5, gap_from + 1)) {
            // Parts 2 to 5 were counted and shown, not stored.
            EXPECT_EQ(ok_count, ok_at_fault + 2);
            EXPECT_EQ(ng_count, ng_at_fault + 2);
            EXPECT_EQ(ui->OK_cnt->value(), ok_count);
            EXPECT_EQ(ui->Total_cnt->value(), ok_count + ng_count);
            EXPECT_EQ(read_file(folder), blocker);
            ASSERT_TRUE(QFile::remove(folder));
            ASSERT_TRUE(QDir().rename(aside, folder));
            stored_in_fault = stored_counters();
        }
        if (n == at(6, gap_from + 1)) {
            // Part 6, the first count after the fault, is OK: it stores the NG count too, which
            // a restart would otherwise load as it was before the fault.
            EXPECT_EQ(stored_counters()["OK"], std::to_string(ok_count));
            EXPECT_EQ(stored_counters()["NG"], std::to_string(ng_count));
        }
    });
    EXPECT_EQ(verdicts, "OONOONOON");
    EXPECT_EQ(stored_in_fault["OK"], "2");
    EXPECT_EQ(stored_in_fault["NG"], "");
    const auto stored = stored_counters();
    EXPECT_EQ(stored.at("OK"), std::to_string(ok_count));
    EXPECT_EQ(stored.at("NG"), std::to_string(ng_count));
    EXPECT_EQ(ok_count, 6);
    EXPECT_EQ(ng_count, 3);

    // A restart loads what the store holds.
    window.reset();
    ok_count = ng_count = 0;
    make_window();
    EXPECT_EQ(ok_count, 6);
    EXPECT_EQ(ng_count, 3);
}
