/*
 * Turns a replay into a TuneTrace: frames and ticks become steps in the order they are reported,
 * and pixels are stored once per distinct content, found by hash. The first frame fixes the
 * geometry and settings; a later frame under different ones sets trace_.error. From then on frames
 * and signals are dropped, while verdicts and tick numbers are still recorded. The recorder reads
 * the station's globals, so each call has to come while they still hold that frame's or tick's
 * results.
 */
#include "tools/tune_trace.h"

#include "app/mainwindow.h"
#include "app/station_state.h"
#include "inspection/cycle.h"
#include "ui_mainwindow.h"
#include "vision/region_mask.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

namespace {

// Multiplying carries bits only upwards, so the shift by 31 folds the high half back down for the
// next round.
std::uint64_t mix(std::uint64_t h, std::uint64_t w, std::uint64_t k)
{
    h ^= w;
    h *= k;
    return h ^ (h >> 31);
}

// Wraps the QImage's own buffer without copying, so the result is valid only while the picture
// lives unchanged. The picture must have three bytes per pixel. The step is passed because QImage
// pads rows: 5 pixels take 15 bytes but occupy 16.
cv::Mat picture_view(const QImage &picture)
{
    return cv::Mat(picture.height(), picture.width(), CV_8UC3, const_cast<uchar *>(picture.constBits()),
                   static_cast<size_t>(picture.bytesPerLine()));
}

// The clone keeps the pixels after the source buffer is reused and avoids pinning the whole frame.
// A non-empty r must lie inside the image.
cv::Mat crop(const cv::Mat &image, const cv::Rect &r)
{
    return r.empty() ? cv::Mat() : image(r).clone();
}

} // namespace

// Two lanes are mixed differently over the same bytes. Passing one result as the next seed chains
// several regions into one key.
std::pair<std::uint64_t, std::uint64_t> pixels_hash(const cv::Mat &image, std::pair<std::uint64_t, std::uint64_t> seed)
{
    std::uint64_t a = seed.first ^ 0x243F6A8885A308D3ULL, b = seed.second ^ 0x13198A2E03707344ULL;
    a = mix(a, static_cast<std::uint64_t>(image.rows) << 32 | static_cast<std::uint32_t>(image.cols), 0x9E3779B97F4A7C15ULL);
    const size_t row_bytes = image.empty() ? 0 : image.cols * image.elemSize();
    for (int y = 0; y < image.rows; ++y) {
        const uchar *p = image.ptr(y);
        size_t i = 0;
        // memcpy is used because a row need not start on an 8-byte boundary. A row of 30 bytes
        // gives three words and leaves 6 bytes for the tail.
        for (; i + 8 <= row_bytes; i += 8) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            a = mix(a, w, 0x9E3779B97F4A7C15ULL);
            b = mix(b + w, w >> 7 | w << 57, 0xC2B2AE3D27D4EB4FULL);
        }
        // At most 7 bytes remain and the rest stays zero. On a little-endian machine that leaves
        // the top byte free for the low 8 bits of the row number.
        std::uint64_t tail = 0;
        std::memcpy(&tail, p + i, row_bytes - i);
        a = mix(a, tail ^ (std::uint64_t(y) << 56), 0x9E3779B97F4A7C15ULL);
        b = mix(b + tail, ~tail, 0xC2B2AE3D27D4EB4FULL);
    }
    return {a, b};
}

namespace {

// A "Name: value" line's value of a /proc status file, or -1.
long long proc_field(const char *path, const char *name)
{
    std::FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    char line[256];
    long long value = -1;
    const size_t n = std::strlen(name);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, name, n) == 0 && line[n] == ':') {
            // Skips the name and colon; atoll passes over the blanks and stops at the unit, so
            // "MemAvailable:   2048 kB" gives 2048.
            value = std::atoll(line + n + 1);
            break;
        }
    std::fclose(f);
    return value;
}

// A control group file holding one number, or -1 ("max", missing).
long long cgroup_number(const char *path)
{
    std::FILE *f = std::fopen(path, "r");
    if (!f)
        return -1;
    long long value = -1;
    if (std::fscanf(f, "%lld", &value) != 1)
        value = -1;
    std::fclose(f);
    return value;
}

} // namespace

// Takes the tightest limit that can be read and skips unknown ones. With 8 GiB available and a
// control group at 1 of 4 GiB, room is 3 GiB; less the 256 MiB reserve and halved, the budget is
// 1408 MiB.
std::size_t tune_memory_budget()
{
    long long room = LLONG_MAX;
    const long long available_kb = proc_field("/proc/meminfo", "MemAvailable");
    if (available_kb >= 0)
        room = std::min(room, available_kb * 1024);
    const long long limit = cgroup_number("/sys/fs/cgroup/memory.max");
    const long long used = cgroup_number("/sys/fs/cgroup/memory.current");
    if (limit >= 0 && used >= 0)
        room = std::min(room, std::max(0LL, limit - used));
    const struct {
        int resource;
        const char *field;
    } limits[] = {{RLIMIT_AS, "VmSize"}, {RLIMIT_DATA, "VmData"}};
    for (const auto &l : limits) {
        struct rlimit r;
        const long long in_use_kb = proc_field("/proc/self/status", l.field);
        if (getrlimit(l.resource, &r) == 0 && r.rlim_cur != RLIM_INFINITY && in_use_kb >= 0)
            room = std::min(room, std::max(0LL, static_cast<long long>(r.rlim_cur) - in_use_kb * 1024));
    }
    // No limit could be read, so the budget check in frame_done never triggers.
    if (room == LLONG_MAX)
        return SIZE_MAX;
    // Threads' stacks and heaps, the tables and the decoder come on top of the pixels kept.
    const long long reserve = 256LL << 20;
    // With less room than the reserve this is 0, and the first picture with pixels to keep ends
    // the recording.
    return static_cast<std::size_t>(std::max(0LL, room - reserve) / 2);
}

TuneRecorder::TuneRecorder(MainWindow &window, bool keep_pixels, std::size_t memory_budget)
    : window_(window)
    , keep_pixels_(keep_pixels)
    , memory_budget_(memory_budget)
{
    // Read at construction, so the recorder must exist before the first frame runs.
    trace_.start = station_cycle_state();
}

// Called from the first frame_done rather than the constructor, because the rectangles depend on
// the size of camera_frame.
void TuneRecorder::take_geometry()
{
    have_geometry_ = true;
    Ui::MainWindow *ui = window_.form();
    TuneGeometry &g = trace_.geometry;
    g.cols = camera_frame.cols;
    g.rows = camera_frame.rows;
    g.check = {check_left, check_top, check_right, check_bottom};
    g.start = {start_left, start_top, start_right, start_bottom};

    const long long w = static_cast<long long>(check_right) - check_left;
    const long long h = static_cast<long long>(check_bottom) - check_top;
    // A region of at most 5 by 5 means the whole frame is read. One of 200 by 0, or one reaching
    // outside the frame, leaves check_read empty.
    if (!(w > 5 || h > 5))
        g.check_read = cv::Rect(0, 0, g.cols, g.rows);
    else if (w > 0 && h > 0 && check_left >= 0 && check_top >= 0 && check_right <= g.cols && check_bottom <= g.rows)
        g.check_read = cv::Rect(check_left, check_top, int(w), int(h));
    // Unlike the check region, the start region is clipped: left -10 and right 50 give x 0 and
    // width 50.
    const int x0 = std::max(start_left, 0), x1 = std::min(start_right, g.cols);
    const int y0 = std::max(start_top, 0), y1 = std::min(start_bottom, g.rows);
    if (x0 < x1 && y0 < y1)
        g.start_read = cv::Rect(x0, y0, x1 - x0, y1 - y0);
    g.check_wide = analysis_piece(g.check_read, cv::Size(g.cols, g.rows));
    g.start_wide = analysis_piece(g.start_read, cv::Size(g.cols, g.rows));
    g.teaching = teaching_rectangle(ui->is_teaching->isChecked(),
                                    teach_choice(ui->radio_mau->isChecked(), ui->radio_vung->isChecked(),
                                                 ui->radio_start->isChecked()));
    g.master = master_image(QString::fromLatin1(master_image_file)).clone();
    g.mode = match_mode;

    // Filled by position, and the order differs from the list in settings_unchanged().
    trace_.limits = {ui->loc1->value(), ui->loc2->value(), ui->HUE1->value(), ui->SAT1->value(),
                     ui->VAL1->value(), ui->HUE2->value(), ui->SAT2->value(), ui->VAL2->value()};
    trace_.cycle = {input_wait, ok_hold, ng_hold, start_threshold};
}

// The first call stores the values and returns true; later calls compare with those, not with the
// previous frame's. Any further setting that the trace takes as fixed belongs in this list.
bool TuneRecorder::settings_unchanged()
{
    Ui::MainWindow *ui = window_.form();
    const std::vector<int> now = {
        check_left, check_top, check_right, check_bottom, master_left, master_top, master_right, master_bottom,
        start_left, start_top, start_right, start_bottom, start_threshold, input_wait, ok_hold, ng_hold,
        drag_active, match_mode, static_cast<int>(master_image_decodes()), camera_frame.cols, camera_frame.rows,
        ui->loc1->value(), ui->loc2->value(), ui->HUE1->value(), ui->HUE2->value(), ui->SAT1->value(),
        ui->SAT2->value(), ui->VAL1->value(), ui->VAL2->value(), ui->is_teaching->isChecked(),
        ui->radio_mau->isChecked(), ui->radio_vung->isChecked(), ui->radio_start->isChecked(),
        ui->ischeck->isChecked(), ui->radio_filter_2->isChecked()};
    if (fixed_.empty()) {
        fixed_ = now;
        return true;
    }
    return now == fixed_;
}

void TuneRecorder::frame_done(long long index)
{
    if (!trace_.error.empty())
        return;
    if (!have_geometry_)
        take_geometry();
    // The drag is tested separately because one already under way at the first frame would be
    // stored as the fixed value.
    if (!settings_unchanged() || drag_active != 0) {
        trace_.error = "the settings, the regions or the master image changed during the replay";
        return;
    }
    Ui::MainWindow *ui = window_.form();
    const bool filtered = ui->radio_filter_2->isChecked();
    const bool checked = filtered && ui->ischeck->isChecked();
    const TuneGeometry &g = trace_.geometry;
    trace_.steps.push_back({CycleStep::Frame, checked});
    trace_.frame_match.push_back(match_found == 1.0 ? 1 : 0);
    trace_.frame_index.push_back(index);
    if (!filtered || !keep_pixels_) {
        trace_.frame_distinct.push_back(-1);
        return;
    }
    // Taken before the push_back below, so it is this frame's own index; tick_done uses it as the
    // picture a tick counted.
    last_filtered_ = static_cast<int>(trace_.frame_distinct.size());

    // Frames whose read pixels are the same give the same picture under any settings.
    std::pair<std::uint64_t, std::uint64_t> key{0, 0};
    if (!g.check_wide.empty())
        key = pixels_hash(camera_frame(g.check_wide), key);
    if (!g.start_wide.empty())
        key = pixels_hash(camera_frame(g.start_wide), key);
    // Keeps checked and unchecked frames apart, since the entry stores one checked flag and one
    // match result.
    key.first ^= checked ? 1 : 0;
    const auto seen = seen_.find(key);
    if (seen != seen_.end()) {
        trace_.frame_distinct.push_back(seen->second);
        return;
    }
    DistinctFrame d;
    d.bgr_check = crop(camera_frame, g.check_wide);
    d.bgr_start = crop(camera_frame, g.start_wide);
    d.hsv_check = crop(hsv_frame, g.check_read);
    d.hsv_start = crop(hsv_frame, g.start_read);
    const cv::Mat view = picture_view(view_image);
    if (!g.check_read.empty())
        d.view_check = pixels_hash(view(g.check_read));
    if (!g.start_read.empty())
        d.view_start = pixels_hash(view(g.start_read));
    d.checked = checked;
    d.match = match_found == 1.0 ? 1 : 0;
    // The bounds go in as left, right, top, bottom, not in the order Region uses.
    d.black = static_cast<int>(count_pixels(view_image, camera_open == 1, start_left, start_right, start_top,
                                            start_bottom).black);
    d.first_frame = index;
    // Only the four pixel crops count towards the budget; an empty one adds 0. They are already
    // cloned here, so the total can pass the budget by one picture.
    for (const cv::Mat *m : {&d.bgr_check, &d.bgr_start, &d.hsv_check, &d.hsv_start})
        kept_bytes_ += m->total() * m->elemSize();
    if (kept_bytes_ > memory_budget_) {
        // Better a clear refusal than a machine that swaps or a process the kernel kills.
        trace_.error = "the pictures a tune keeps of this footage outgrow the memory it may use ("
                     + std::to_string(kept_bytes_ >> 20) + " MiB of " + std::to_string(memory_budget_ >> 20)
                     + " MiB by frame " + std::to_string(index) + ", " + std::to_string(trace_.distinct.size() + 1)
                     + " distinct pictures): tune a shorter piece of it";
        // The swap also returns the vector's storage, which clear() would keep. Ids already in
        // frame_distinct then point at nothing, and trace_.error marks that.
        std::vector<DistinctFrame>().swap(trace_.distinct);
        seen_.clear();
        return;
    }
    const int id = static_cast<int>(trace_.distinct.size());
    trace_.distinct.push_back(std::move(d));
    seen_.emplace(key, id);
    trace_.frame_distinct.push_back(id);
}

// A null verdict means none was counted. A verdict stores the index its tick is about to get in
// tick_number: after 12 ticks, 12.
void TuneRecorder::tick_done(long long m, long long last_frame, const char *verdict)
{
    // The verdicts and their ticks are kept whatever happened; the signals only while a tune
    // can re-run them.
    if (verdict)
        trace_.verdicts.push_back({static_cast<long long>(trace_.tick_number.size()), std::strcmp(verdict, "OK") == 0});
    trace_.tick_number.push_back(m);
    trace_.tick_last_frame.push_back(last_frame);
    if (trace_.error.empty() && drag_active != 0)
        trace_.error = "a rectangle was dragged during the replay";
    if (!trace_.error.empty())
        return;
    // From here the vectors grow only while there is no error, so after one they are shorter than
    // tick_number.
    trace_.steps.push_back({CycleStep::Tick, check_on == 1});
    trace_.tick_black.push_back(black_count);
    // The source is the last filtered frame, not necessarily the last frame, and stays -1 if none
    // was kept or the camera is not open.
    trace_.tick_source.push_back(camera_open == 1 ? last_filtered_ : -1);
}
