// The check step: the template search of the check region for the master image "find.png".
#include "support/station_fixture.h"
#include "core/search.h"

#include <QFile>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <functional>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A relative name, so it is resolved against the current directory. The tests write, restore,
// spoil and remove the master under it; "find-new.png" only supplies the bytes of a replacement.
const char master_png[] = "find.png";

// A black-and-white texture the mask keeps pixel for pixel; its four corners are white, so
// that no shifted window holds all of its white pixels.
cv::Mat texture(cv::Size size, unsigned int seed)
{
    cv::Mat t(size, CV_8UC1);
    cv::RNG rng(seed);
    // The upper bound of a uniform fill is exclusive, so pixels are 0 or 1 here and 0 or 255 after
    // the scaling. A given size and seed repeat the same pattern, and two marks in one frame need
    // different seeds to be told apart.
    rng.fill(t, cv::RNG::UNIFORM, 0, 2);
    t *= 255;
    t.at<uchar>(0, 0) = t.at<uchar>(0, size.width - 1) = 255;
    t.at<uchar>(size.height - 1, 0) = t.at<uchar>(size.height - 1, size.width - 1) = 255;
    return t;
}

void paste(cv::Mat &bgr, const cv::Mat &grey, cv::Point at)
{
    cv::Mat part;
    cv::cvtColor(grey, part, cv::COLOR_GRAY2BGR);
    // The copy lands in the caller's picture because the region shares its pixels and already has
    // the size and type of the source. With another type, copyTo would allocate a new buffer and
    // leave the picture unchanged. The mark must lie wholly inside the picture, or OpenCV throws
    // when the region is formed.
    part.copyTo(bgr(cv::Rect(at, grey.size())));
}

// Writes the master image as teaching does (24-bit RGB PNG). Uncompressed, the file's size
// depends only on the image's size.
void write_master(const cv::Mat &grey, const char *path = master_png)
{
    cv::Mat bgr;
    cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
    // A failed ASSERT returns from this helper only; the calling test is marked failed but carries
    // on.
    ASSERT_TRUE(cv::imwrite(path, bgr, {cv::IMWRITE_PNG_COMPRESSION, 0}));
}

// Returns a value, so it can only use EXPECT: gtest's ASSERT needs a void function. After a failed
// stat the caller gets the zeroed structure.
struct stat file_stat(const char *path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path, &st), 0) << path;
    return st;
}

// Sets the access time and the modification time alike, to the nanosecond, which lets a test give
// two files equal times or times that differ within one second.
void set_mtime(const char *path, const timespec &mtime)
{
    const timespec times[2] = {mtime, mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, path, times, 0), 0);
}

// With the 30 x 20 masters used below, the marks cover 330..359 x 160..179 and 400..429 x
// 230..249, so both fit in the default region without overlapping.
const cv::Point at_a(330, 160);  // inside the default check region 300..470 x 141..300
const cv::Point at_b(400, 230);

} // namespace

// Searches pictures made in memory: a test pastes its mark into the black frame, writes the master
// file, sets the region if the default will not do, and then runs frames. Results are read after
// the run, or inside step(n), where they are those of frame n - 1.
class SearchTest : public StationTest
{
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        // No teaching rectangle in the searched picture unless a test asks for it.
        ui->is_teaching->setChecked(false);
        frame = cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(0));
    }

    // Shows the window and runs the capture loop on `frame`; `step(n)` runs before frame n is
    // read, and the camera is closed before frame `frames`.
    void run_frames(int frames, const std::function<void(int)> &step)
    {
        // The qualification is needed: this two-argument function hides the base class's function
        // of the same name.
        StationTest::run_frames(camera, frame, frames, step);
    }

    // Right and bottom are exclusive, so 300..470 is 170 pixels wide. Nothing is checked or
    // reordered here, because tests pass inverted, empty and out-of-picture regions on purpose.
    void set_check_region(int left, int top, int right, int bottom)
    {
        check_left = left;
        check_top = top;
        check_right = right;
        check_bottom = bottom;
    }

    SimCamera camera{SimulatedLine(), SimCamera::Pacing::Driven};
    cv::Mat frame;  // B, G, R: every frame the camera delivers
};

// When neither side of the region exceeds 5, the whole picture is searched, yet the region's
// corner is still added to the place found. For the 5 x 5 case the mark at (200, 150) is reported
// at (200 + 199, 150 + 149) = (399, 299). In the 6 x 2 case the search starts at (199, 150), finds
// the mark at (1, 0) and reports (200, 150).
TEST_F(SearchTest, SmallCheckRegionSearchesTheWholePictureAndStillShiftsTheCorners)
{
    const cv::Point p(200, 150);
    // Two rows by four columns, which is why the far corner is expected at +4 across and +2 down.
    const cv::Mat master = (cv::Mat_<uchar>(2, 4) << 255, 255, 0, 255, 0, 255, 255, 255);
    paste(frame, master, p);
    write_master(master);
    struct Case {
        const char *name;
        int region[4];
        cv::Point found;  // where the match's top-left corner is reported
    };
    const Case cases[] = {
        {"5 x 5 around the mark", {p.x - 1, p.y - 1, p.x + 4, p.y + 4}, p + cv::Point(p.x - 1, p.y - 1)},
        {"3 x 3 elsewhere", {10, 20, 13, 23}, p + cv::Point(10, 20)},
        {"inverted both ways", {p.x + 10, p.y + 10, p.x, p.y}, p + cv::Point(p.x + 10, p.y + 10)},
        {"6 x 2 is restricted", {p.x - 1, p.y, p.x + 5, p.y + 2}, p},
        {"4 x 6 is restricted", {p.x, p.y - 2, p.x + 4, p.y + 4}, p},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        set_check_region(c.region[0], c.region[1], c.region[2], c.region[3]);
        // Cleared so that a match left by the previous case cannot pass for this one.
        match_found = 0.0;
        run_frames(1, [](int) {});
        EXPECT_EQ(match_found, 1.0);
        EXPECT_EQ(match_x1, c.found.x);
        EXPECT_EQ(match_y1, c.found.y);
        EXPECT_EQ(match_x2, c.found.x + 4);
        EXPECT_EQ(match_y2, c.found.y + 2);
    }
}

// A result whose places all score alike has no best place and counts as no match, even where the
// picture equals the master. A 20 x 15 master in a 20 x 15 region gives (20 - 20 + 1) x (15 - 15 +
// 1) = 1 x 1 scores, which is constant by nature; a 21 x 16 region gives 2 x 2, and the mark is
// found.
TEST_F(SearchTest, ConstantResultIsNoMatch)
{
    const cv::Mat master = texture({20, 15}, 7);
    struct Case {
        const char *name;
        bool mark_in_frame;
        int region[4];
        double found;
        DebounceRuns verdict_runs;  // channel 2 after the frame: {on_run, off_run}
    };
    // The order matters, since the runs carry over from case to case: two misses bring off_run to
    // 1 and then 2, and the match that follows clears it and starts on_run at 1.
    const Case cases[] = {
        {"all-black check region", false, {300, 141, 470, 300}, 0.0, {0, 1}},
        {"search image the size of the master", true, {at_a.x, at_a.y, at_a.x + 20, at_a.y + 15}, 0.0, {0, 2}},
        {"one pixel more each way", true, {at_a.x, at_a.y, at_a.x + 21, at_a.y + 16}, 1.0, {1, 0}},
    };
    write_master(master);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        frame.setTo(cv::Scalar::all(0));
        if (c.mark_in_frame)
            paste(frame, master, at_a);
        set_check_region(c.region[0], c.region[1], c.region[2], c.region[3]);
        // A value the search is not expected to produce, so that an expected 0.0 proves it was
        // written in this run.
        match_found = -1.0;
        run_frames(1, [](int) {});
        EXPECT_EQ(match_found, c.found);
        // The search ran: the best place is the first one, shifted into the picture.
        EXPECT_EQ(match_x1, c.region[0]);
        EXPECT_EQ(match_y1, c.region[1]);
        EXPECT_EQ(debounce_counts[2].on_run, c.verdict_runs.on_run);
        EXPECT_EQ(debounce_counts[2].off_run, c.verdict_runs.off_run);
    }
}

TEST_F(SearchTest, TeachingFrameOfTheCheckRegionLiesOnTheSearchedImagesBorder)
{
    ui->is_teaching->setChecked(true);
    ASSERT_TRUE(ui->radio_vung->isChecked());
    write_master(texture({20, 15}, 3));
    run_frames(1, [](int) {});
    // The frame's red goes through the same OpenCV conversion instead of a literal grey: 0.299 *
    // 255 + 0.701 * 25 is about 93.8, hence 94.
    cv::Mat red(1, 1, CV_8UC3, cv::Scalar(255, 25, 25)), grey;
    cv::cvtColor(red, grey, cv::COLOR_RGB2GRAY);
    const int w = check_right - check_left, h = check_bottom - check_top;
    ASSERT_EQ(search_image.size(), cv::Size(w, h));
    // The first and last two rows are left out because the frame's horizontal strokes lie there.
    // Elsewhere the frame covers two columns at the left and at least the last one at the right,
    // and the picture is black again from column 2.
    for (int y = 2; y < h - 2; ++y) {
        ASSERT_EQ(search_image.at<uchar>(y, 0), grey.at<uchar>(0, 0)) << y;
        ASSERT_EQ(search_image.at<uchar>(y, 1), grey.at<uchar>(0, 0)) << y;
        ASSERT_EQ(search_image.at<uchar>(y, 2), 0) << y;
        ASSERT_EQ(search_image.at<uchar>(y, w - 1), grey.at<uchar>(0, 0)) << y;
    }
}

TEST_F(SearchTest, MatchModeActsFromTheNextFrame)
{
    const cv::Mat master = texture({24, 18}, 11);
    paste(frame, master, at_a);
    write_master(master);
    const int modes[] = {1, 0, 2, 3, 4, 5, 1};
    struct Seen {
        int mode;
        cv::Point corner;
        float at_best;
    };
    std::vector<Seen> seen;
    // Step n first records what frame n - 1 gave and then picks the mode for frame n. Seven modes
    // therefore need eight frames, the last step only recording.
    run_frames(8, [&](int n) {
        if (n >= 1) {
            // The score matrix is indexed from the region's corner, not the picture's: (330, 160)
            // becomes (30, 19) with the default region.
            const cv::Point best(match_x1 - check_left, match_y1 - check_top);
            seen.push_back({match_mode, {match_x1, match_y1}, match_result.at<float>(best)});
        }
        if (n < 7)
            ui->mode_check->setCurrentIndex(modes[n]);
    });
    ASSERT_EQ(seen.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(testing::Message() << "mode " << modes[i]);
        EXPECT_EQ(seen[i].mode, modes[i]);
        EXPECT_EQ(seen[i].corner, at_a);
        // The squared differences are lowest at the match, the correlations highest.
        EXPECT_NEAR(seen[i].at_best, modes[i] <= 1 ? 0.0 : 1.0, 1e-6);
    }
}

TEST_F(SearchTest, NewMasterIsUsedFromTheNextFrame)
{
    const cv::Mat a = texture({30, 20}, 21), b = texture({30, 20}, 22);
    paste(frame, a, at_a);
    paste(frame, b, at_b);

    struct Replace {
        const char *name;
        std::function<void()> write_b;
    };
    // The file size never changes, so each replacement must be noticed by something else. The
    // rename keeps the modification time and brings another inode; the rewrite keeps the inode and
    // moves the time by one nanosecond.
    const Replace replacements[] = {
        {"taught on the picture",
         [&] {
             ui->radio_mau->click();
             drag_on_label(at_b.x, at_b.y, at_b.x + b.cols, at_b.y + b.rows);
             invoke("update");
             click(ui->Capture_pic);
         }},
        {"renamed over it, same size and times",
         [&] {
             const struct stat old = file_stat(master_png);
             write_master(b, "find-new.png");
             ASSERT_EQ(file_stat("find-new.png").st_size, old.st_size);
             set_mtime("find-new.png", old.st_mtim);
             ASSERT_EQ(std::rename("find-new.png", master_png), 0);
         }},
        {"rewritten in place, same size, same second",
         [&] {
             const struct stat old = file_stat(master_png);
             write_master(b, "find-new.png");
             write_file(QString::fromLatin1(master_png), read_file(QStringLiteral("find-new.png")));
             timespec t = old.st_mtim;
             // Flipping the lowest bit changes the time by one nanosecond and cannot leave the
             // valid range: 500000000 becomes 500000001, and the second stays the same.
             t.tv_nsec ^= 1;
             set_mtime(master_png, t);
             const struct stat now = file_stat(master_png);
             ASSERT_EQ(now.st_ino, old.st_ino);
             ASSERT_EQ(now.st_size, old.st_size);
         }},
    };
    long long second = 1600000000;
    for (const Replace &r : replacements) {
        SCOPED_TRACE(r.name);
        // Master A, with a time of its own so that nothing earlier can pass for it.
        write_master(a);
        set_mtime(master_png, {++second, 500000000});
        std::vector<cv::Point> corners;
        long long decodes_before = 0, decodes_after = 0;
        // The master is replaced before frame 3 is read, so corners 0 to 2 belong to the old one
        // and 3 to 7 to the new one. The decode counts span those five later frames, in which one
        // decode is expected.
        run_frames(9, [&](int n) {
            if (n >= 1)
                corners.emplace_back(match_x1, match_y1);
            if (n == 3) {
                decodes_before = master_image_decodes();
                r.write_b();
            }
            if (n == 8)
                decodes_after = master_image_decodes();
        });
        ASSERT_EQ(corners.size(), 8u);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(corners[i], i < 3 ? at_a : at_b) << "after frame " << i;
        // Decoded once for the new file, not on every frame.
        EXPECT_EQ(decodes_after - decodes_before, 1);
        EXPECT_EQ(match_found, 1.0);
    }
}

TEST_F(SearchTest, UnchangedMasterIsDecodedOnce)
{
    const cv::Mat master = texture({30, 20}, 5);
    paste(frame, master, at_a);
    write_master(master);
    // The counter is compared by difference, so decodes made before this run do not matter.
    const long long before = master_image_decodes();
    run_frames(20, [](int) {});
    EXPECT_EQ(master_image_decodes() - before, 1);
    EXPECT_EQ(cv::Point(match_x1, match_y1), at_a);
}

TEST_F(SearchTest, SearchThatCannotRunJudgesNoMatchAndStillFeedsBothChannels)
{
    const cv::Mat master = texture({30, 20}, 9);
    paste(frame, master, at_a);
    // The intact file's bytes are kept so that each case can start from a good master again,
    // whatever the one before did to it.
    const QByteArray good_png = [&] {
        write_master(master);
        return read_file(QString::fromLatin1(master_png));
    }();
    struct Case {
        const char *name;
        std::function<void()> spoil;
    };
    const Case cases[] = {
        {"master image missing", [] { QFile::remove(QString::fromLatin1(master_png)); }},
        {"master image not a picture", [] { write_file(QString::fromLatin1(master_png), "not a picture"); }},
        {"master image empty", [] { write_file(QString::fromLatin1(master_png), QByteArray()); }},
        {"master image cut short", [&] { write_file(QString::fromLatin1(master_png), good_png.left(good_png.size() / 2)); }},
        {"master larger than the check region", [] { write_master(texture({200, 200}, 1)); }},
        {"master larger than the whole picture", [this] {
             write_master(texture({700, 100}, 1));
             set_check_region(10, 10, 12, 12);
         }},
        {"check region inverted", [this] { set_check_region(470, 141, 300, 300); }},
        {"check region without width", [this] { set_check_region(300, 141, 300, 300); }},
        {"check region below the picture", [this] { set_check_region(300, 470, 470, 600); }},
        {"check region across the right edge", [this] { set_check_region(600, 141, 700, 300); }},
        {"check region left of the picture", [this] { set_check_region(-10, 141, 200, 300); }},
    };
    // A presence hold longer than all the frames below, so the run only grows.
    ui->wait_input->setValue(5000);
    click(ui->config_save);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(QString::fromLatin1(master_png), good_png);
        set_check_region(300, 141, 470, 300);
        double found_before = -1, found_after = -1;
        cv::Point corner_before, corner_after;
        DebounceRuns presence_before{}, presence_after{}, verdict_before{}, verdict_after{};
        run_frames(5, [&](int n) {
            // Clicked only while checking is off, so a later case that finds it already on leaves
            // it on.
            if (n == 0 && check_on == 0)
                click(ui->Start);
            if (n == 1)
                invoke("update");  // the start region is black: a part is present
            if (n == 2) {
                found_before = match_found;
                corner_before = {match_x1, match_y1};
                presence_before = debounce_counts[1];
                verdict_before = debounce_counts[2];
                c.spoil();
            }
            if (n == 4) {
                found_after = match_found;
                corner_after = {match_x1, match_y1};
                presence_after = debounce_counts[1];
                verdict_after = debounce_counts[2];
            }
        });
        EXPECT_EQ(found_before, 1.0);
        EXPECT_EQ(corner_before, at_a);
        EXPECT_EQ(found_after, 0.0);
        // The corners keep the last match when a search cannot run; only match_found tells that
        // there is none now.
        EXPECT_EQ(corner_after, at_a);
        // Frames 2 and 3 still went through both channels: presence on, verdict off.
        EXPECT_EQ(presence_after.on_run, presence_before.on_run + 2);
        EXPECT_EQ(verdict_after.off_run, 2);
        // Frames 0 and 1 matched, which also ended the off run of the previous case, so the 2
        // counted above comes from this case alone.
        EXPECT_EQ(verdict_before.on_run, 2);
    }
}
