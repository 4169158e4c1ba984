// Runs the station's per-frame path on arbitrary input: frame size and depth, slider positions,
// the three regions, the drag state, the check boxes, the matching mode and the master image
// (a decodable picture or raw junk). Each input opens the camera, lets the capture loop take a
// few frames, runs the timers' slots and a capture click, and closes the camera again.
#include "station/mainwindow.h"
#include "core/station_state.h"
#include "station/station.h"
#include "harness/headless.h"
#include "harness/scripted_camera.h"
#include "core/camera.h"

#include <QFile>
#include <QScrollBar>
#include <opencv2/imgcodecs.hpp>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

class Bytes
{
public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    int small(int range) { return range > 0 ? byte() % range : 0; }
    // Mostly picture-sized values, sometimes anything an int can hold.
    int coordinate()
    {
        const uint8_t kind = byte();
        if (kind < 200)
            return static_cast<int>(byte() | (byte() << 8)) % 800 - 50;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | byte();
        return static_cast<int>(v);
    }
    const uint8_t *rest(size_t &n) const { n = size_ - pos_; return data_ + pos_; }
    void skip(size_t n) { pos_ = std::min(size_, pos_ + n); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Hands the loop a fixed number of frames, then closes itself so the loop ends.
class FuzzCamera : public ScriptedCamera
{
public:
    void reset() { delivered_ = 0; }

    std::vector<cv::Mat> frames;
    std::function<void()> between_frames;

private:
    bool next_frame(cv::OutputArray image) override
    {
        if (delivered_ >= frames.size()) {
            close();
            return false;
        }
        image.assign(frames[delivered_++]);
        if (between_frames)
            between_frames();
        return true;
    }

    size_t delivered_ = 0;
};

HeadlessProcess *process;
MainWindow *window;
FuzzCamera *fuzz_camera;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    process = new HeadlessProcess(*argc, *argv, QStringLiteral("frame-path-fuzz"), ScratchFolders::WholeProcess,
                                  PromptAudio::Undecoded);
    if (!process->valid())
        std::abort();
    fuzz_camera = new FuzzCamera;
    use_camera(fuzz_camera);
    window = new MainWindow;
    take_over_timers();
    window->show();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Bytes in(data, size);
    Station station(*window);

    static const int types[] = {CV_8UC3, CV_8UC1, CV_8UC4, CV_16UC3, CV_8UC2, CV_32FC3};
    const int type = types[in.small(6)];
    const int width = 1 + in.small(256) + (in.byte() & 1) * 400;
    const int height = 1 + in.small(256) + (in.byte() & 1) * 250;

    for (const char *slider : session_sliders)
        station.set_slider(QLatin1String(slider), in.small(256) * 2);
    int *const regions[] = {&check_left, &check_right, &check_top, &check_bottom,
                            &master_left, &master_right, &master_top, &master_bottom,
                            &start_left, &start_right, &start_top, &start_bottom};
    for (int *r : regions)
        *r = in.coordinate();
    start_threshold = in.coordinate();
    input_wait = in.small(200);
    ok_hold = in.small(200);
    ng_hold = in.small(200);
    drag_active = in.small(3);
    // The drag comes from the mouse on the image label, so it stays within the label.
    drag_x1 = in.small(501);
    drag_y1 = in.small(471);
    drag_x2 = in.small(501);
    drag_y2 = in.small(471);
    match_mode = in.small(8) - 1;
    const uint8_t flags = in.byte();
    station.set_checked(QLatin1String(widget_name::filter), flags & 1);
    station.set_checked(QLatin1String(widget_name::show_check), flags & 2);
    station.set_checked(QLatin1String(widget_name::show_teach), flags & 4);
    station.choose(QLatin1String(flags & 8    ? widget_name::teach_master
                                 : flags & 16 ? widget_name::teach_start
                                              : widget_name::teach_check));
    drag_moved = (flags & 128) ? 0 : 1;  // set: a press that no move followed
    if ((flags & 32) && check_on == 0)
        check_on = 1;

    // The master image: a small grey picture, or the junk bytes themselves as the file.
    const int master_kind = in.small(3);
    QFile::remove(QStringLiteral("find.png"));
    if (master_kind == 1) {
        cv::Mat master(1 + in.small(64), 1 + in.small(64), CV_8UC1);
        for (int i = 0; i < master.rows * master.cols; ++i)
            master.data[i] = in.byte() & 0x80 ? 255 : 0;
        cv::imwrite("find.png", master);
    } else if (master_kind == 2) {
        QFile junk(QStringLiteral("find.png"));
        if (junk.open(QIODevice::WriteOnly)) {
            const int n = in.small(200);
            for (int i = 0; i < n; ++i)
                junk.putChar(static_cast<char>(in.byte()));
        }
    }

    size_t rest_size = 0;
    const uint8_t *rest = in.rest(rest_size);
    cv::Mat frame(height, width, type);
    const size_t bytes = frame.total() * frame.elemSize();
    for (size_t i = 0; i < bytes; ++i)
        frame.data[i] = rest_size ? rest[i % rest_size] : static_cast<uint8_t>(i * 31);
    if (frame.depth() == CV_32F)
        frame = cv::Mat(height, width, type, cv::Scalar::all(0.5));
    fuzz_camera->frames = {frame, frame, frame.clone()};
    fuzz_camera->reset();
    fuzz_camera->between_frames = [] { tick(*window); };

    station.open_camera();  // runs the loop over the frames; it ends when they run out
    if (flags & 64)
        station.click(QLatin1String(widget_name::capture));
    tick(*window);
    return 0;
}
