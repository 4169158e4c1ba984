// The station on a large frame whose regions lie far from the label's corner: what it counts and
// finds on the pieces it analyses equals what the whole-frame mask gives, frame after frame.
#include "support/station_fixture.h"

#include "core/master_file.h"
#include "core/cycle.h"
#include "core/region_mask.h"
#include "core/search.h"

#include <opencv2/imgproc.hpp>

namespace {

// The line seen by a 1920 x 1080 camera, at this offset.
const cv::Point offset(1200, 560);
const cv::Size large(1920, 1080);

} // namespace

class RegionStationTest : public StationTest
{
};

TEST_F(RegionStationTest, RegionsFarFromTheLabelAreCountedAndSearchedAsOnTheWholeMask)
{
    // The default regions, moved with the line; the master image cut from its mask there.
    ConfigValues c = default_config();
    for (const ConfigIndex i : {CheckLeft, CheckRight, MasterLeft, MasterRight, StartLeft, StartRight})
        c[i] += offset.x;
    for (const ConfigIndex i : {CheckTop, CheckBottom, MasterTop, MasterBottom, StartTop, StartBottom})
        c[i] += offset.y;
    c[NgHold] = 200;
    write_file(QString::fromLatin1(master_file_name), format_master_text(c).toUtf8());
    ASSERT_TRUE(line_mask_picture(SimulatedLine(), 60).copy(default_master_region()).save(QStringLiteral("find.png")));
    make_window();  // loads the configuration
    ASSERT_EQ(check_left, 1500);
    ASSERT_EQ(start_top, 590);
    ui->is_teaching->setChecked(false);

    const SimulatedLine line({true, false}, LineTiming{5, 40, 5, 5});
    const long long frames = 2 * line.timing().frames_per_part();
    SimCamera cam(line, SimCamera::Pacing::Driven);
    cam.alter_frame = [&](long long k, cv::Mat &frame) { render_line_within(line, k, large, offset, frame); };
    cv::Mat filtered, hsv, mask, search, result;
    QImage whole;
    long long compared = 0, matched = 0;
    run_frames(cam, frames, [&](long long k) {
        if (k == 0) {
            click(ui->Start);
            return;
        }
        // The pass over frame k - 1 is done: redo it on the whole frame.
        make_mask(camera_frame, default_mask_limits(), filtered, hsv, mask, whole);
        const SearchResult found = search_master(picture_header(whole), {check_left, check_top, check_right, check_bottom},
                                                 master_image(QString::fromLatin1(master_image_file)), match_mode,
                                                 search, result);
        EXPECT_EQ(match_found, found.found) << "frame " << k - 1;
        if (found.found == 1.0) {
            EXPECT_EQ(cv::Point(match_x1, match_y1), found.best + cv::Point(check_left, check_top));
        }
        const PixelCounts expected = count_pixels(whole, true, start_left, start_right, start_top, start_bottom);
        const PixelCounts counted = count_pixels(view_image, true, start_left, start_right, start_top, start_bottom);
        EXPECT_EQ(counted.black, expected.black) << "frame " << k - 1;
        EXPECT_EQ(counted.white, expected.white) << "frame " << k - 1;
        ++compared;
        matched += found.found == 1.0;
        if (k % 3 == 0)
            tick();
    });
    EXPECT_EQ(compared, frames);  // the hook before frame `frames` closes the camera
    EXPECT_GT(matched, 10);
    EXPECT_EQ(ok_count, 1);
    EXPECT_EQ(ng_count, 1);
    // Far from the corner: the label's part and the regions are separate pieces.
    EXPECT_EQ(analysed_pieces().size(), 3u);
}
