/*
 * Records a running station as a stream of frames and events by sitting between it and its camera
 * and by listening to its widgets and timers. RecordingCamera passes each read on and reports the
 * frames; SessionRecorder numbers them, stamps events with the last frame number and the session
 * clock, and hands everything to writer_. The order is record_in_segments if wanted, begin,
 * attach, the frames, close. In a segmented session, timer ticks, camera openings and elapsed time
 * only mark a new segment as due, and the next frame starts it.
 */
#include "tools/session/session_recorder.h"

#include "station/mainwindow.h"
#include "core/master_file.h"
#include "cli/held_folder.h"
#include "core/search.h"
#include "core/threshold.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileInfo>
#include <QJsonValue>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <opencv2/imgcodecs.hpp>

#include <cstdio>
#include <cstring>

namespace {

// Compares row by row because a cv::Mat may have padding between its rows, and those bytes mean
// nothing. Two empty pictures are equal; an empty one and a filled one are not.
bool same_pixels(const cv::Mat &a, const cv::Mat &b)
{
    if (a.empty() || b.empty())
        return a.empty() == b.empty();
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), a.cols * a.elemSize()) != 0)
            return false;
    return true;
}

// PNG is lossless, so the decoded picture has the same pixels and can be compared with same_pixels
// later.
QByteArray png_of(const cv::Mat &grey)
{
    std::vector<uchar> bytes;
    cv::imencode(".png", grey, bytes);
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

} // namespace

RecordingCamera::RecordingCamera(cv::VideoCapture &inner, SessionRecorder &recorder)
    : inner_(inner)
    , recorder_(recorder)
{
}

bool RecordingCamera::open(int index, int api_preference)
{
    // Both answers must be yes. was_open_ remembers the outcome, so that isOpened can tell a
    // camera that was lost from one that never opened.
    const bool opened = inner_.open(index, api_preference) && inner_.isOpened();
    was_open_ = opened;
    recorder_.camera_opened(opened);
    return opened;
}

bool RecordingCamera::isOpened() const
{
    const bool open = inner_.isOpened();
    // Only the change from open to closed is reported. was_open_ is cleared at once, so asking
    // again logs no second loss.
    if (was_open_ && !open) {
        // Closed under the station's feet (a device gone): the loop will stop on this answer.
        was_open_ = false;
        const_cast<SessionRecorder &>(recorder_).camera_lost();
    }
    return open;
}

// Clearing was_open_ keeps a wanted release from being logged as a loss at the next isOpened.
void RecordingCamera::release()
{
    inner_.release();
    was_open_ = false;
    recorder_.camera_released();
}

bool RecordingCamera::read(cv::OutputArray image)
{
    // A master image read during the pass that just ended has to be noted before this read brings
    // in a new frame number.
    recorder_.before_read();
    if (!inner_.read(image))
        return false;
    // Only what the station takes as a frame is one: it skips empty frames and frames it
    // cannot make B, G, R of, and it judges the B, G, R picture made of the others.
    const cv::Mat frame = image.getMat();
    if (frame.empty())
        return true;
    // A frame that is already 8-bit with three channels is recorded as it is; others are recorded
    // from converted_. The station gets the camera's own picture in both cases.
    if (frame.type() == CV_8UC3) {
        recorder_.frame_read(frame);
    } else if (to_bgr_frame(frame, converted_)) {
        recorder_.frame_read(converted_);
    }
    return true;
}

// writer_ is built from the member, since the parameter has been moved from by then. This needs
// folder_ to be declared before writer_, because members are made in the order of their
// declaration.
SessionRecorder::SessionRecorder(QString folder)
    : folder_(std::move(folder))
    , writer_(folder_)
{
}

SessionRecorder::~SessionRecorder()
{
    close();
}

// Has to come before begin, which writes the segmented flag into session.json, and before attach,
// which begins the first segment only when a plan is set.
void SessionRecorder::record_in_segments(const SegmentPlan &plan)
{
    segments_ = plan;
    info_.segmented = true;
    writer_.segmented(plan.retention);
}

bool SessionRecorder::begin(std::string &error)
{
    // Every time in the session counts from here, so the clock starts before anything is written
    // or logged.
    clock_.start();
    info_.version = session_format_version;
    // With an explicit offset the ISO text ends in one, such as +02:00; a plain local time would
    // be written without it.
    info_.started = QDateTime::currentDateTime().toOffsetFromUtc(QDateTime::currentDateTime().offsetFromUtc())
                        .toString(Qt::ISODate);
    if (!write_file_durably(folder_ + QLatin1Char('/') + QLatin1String(session_file_name),
                            format_session_info(info_), error)) {
        error = "cannot write " + std::string(session_file_name) + " in " + shown_path(folder_) + ": " + error;
        return false;
    }
    return writer_.start(error);
}

void SessionRecorder::attach(Station station)
{
    station_ = station;
    // The counters may already stand above zero. Taking them as the starting point keeps the first
    // timer tick from logging old counts as a new verdict.
    const StationSignals start = station.cycle_signals();
    last_ok_ = start.ok_count;
    last_ng_ = start.ng_count;
    last_armed_ = start.cycle.verdict_armed;
    // Comes before the counters event, so that this event already has a segment to go into.
    if (segments_)
        begin_segment(SegmentStart::First, 0);
    log("counters", {{QStringLiteral("ok"), start.ok_count}, {QStringLiteral("ng"), start.ng_count}});

    // Connected after the station's own connections, so each handler runs after the station
    // acted and logs the value it acted on.
    for (const char *name : session_buttons) {
        auto *button = station.button(QLatin1String(name));
        const QString widget = QLatin1String(name);
        connect(button, &QAbstractButton::clicked, this, [this, widget] {
            const StationSignals now = station_->cycle_signals();
            // A reset changes the counters without judging anything. If 12 fell to 0 and last_ok_
            // stayed at 12, the next tick would see a difference and log a false "OK".
            if (widget == QLatin1String(widget_name::reset_counters)) {
                last_ok_ = now.ok_count;
                last_ng_ = now.ng_count;
            }
            QJsonObject fields{{QStringLiteral("widget"), widget}};
            if (widget == QLatin1String(widget_name::start))
                fields.insert(QStringLiteral("check_on"), now.cycle.check_on);
            log("click", fields);
        });
    }
    for (const char *name : session_sliders) {
        auto *slider = station.slider(QLatin1String(name));
        const QString widget = QLatin1String(name);
        connect(slider, &QAbstractSlider::valueChanged, this, [this, widget](int value) {
            log("slider", {{QStringLiteral("widget"), widget}, {QStringLiteral("value"), value}});
        });
    }
    for (const char *name : session_spin_boxes) {
        auto *spin = station.spin_box(QLatin1String(name));
        const QString widget = QLatin1String(name);
        connect(spin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, [this, widget](double value) {
            log("spin", {{QStringLiteral("widget"), widget}, {QStringLiteral("value"), value}});
        });
    }
    // A radio button is logged when it becomes the chosen one; the others then go off.
    const auto watch_toggles = [this, &station](const char *name, bool radio) {
        auto *box = radio ? station.radio_button(QLatin1String(name)) : station.check_box(QLatin1String(name));
        const QString widget = QLatin1String(name);
        connect(box, &QAbstractButton::toggled, this, [this, widget, radio](bool checked) {
            if (!radio)
                log("check", {{QStringLiteral("widget"), widget}, {QStringLiteral("checked"), checked}});
            else if (checked)
                log("radio", {{QStringLiteral("widget"), widget}});
        });
    };
    for (const char *name : session_check_boxes)
        watch_toggles(name, false);
    for (const char *name : session_radio_buttons)
        watch_toggles(name, true);
    connect(station.tabs(), &QTabWidget::currentChanged, this,
            [this](int index) { log("tab", {{QStringLiteral("index"), index}}); });

    connect(Station::main1_timer(), &QTimer::timeout, this, [this] {
        // The verdict is read off the counters: when ok_count goes from 12 to 13, this tick
        // counted an OK. Both marks are then moved on, so that one verdict is logged once.
        const StationSignals now = station_->cycle_signals();
        QJsonObject fields;
        if (now.ok_count != last_ok_)
            fields.insert(QStringLiteral("counted"), QStringLiteral("OK"));
        else if (now.ng_count != last_ng_)
            fields.insert(QStringLiteral("counted"), QStringLiteral("NG"));
        last_ok_ = now.ok_count;
        last_ng_ = now.ng_count;
        log("main1", fields);
        // After the log call, so the main1 event is written before the part bookkeeping marks a
        // new segment as due.
        if (segments_)
            track_parts(now, fields.value(QStringLiteral("counted")).toString());
    });
    connect(Station::update_timer(), &QTimer::timeout, this, [this] { log("update"); });
    station.window().installEventFilter(this);
}

bool SessionRecorder::eventFilter(QObject *watched, QEvent *event)
{
    // Presses and moves over the picture reach the window because the label takes none; a
    // double click is a press to the window too. Logged as the window receives them, before
    // its handler runs: nothing else happens in between.
    const char *kind = nullptr;
    switch (event->type()) {
    case QEvent::MouseButtonPress: kind = "press"; break;
    case QEvent::MouseButtonDblClick: kind = "double"; break;
    case QEvent::MouseMove: kind = "move"; break;
    default: break;
    }
    // The cast below is valid because `kind` is set for mouse events only, and the check on the
    // window leaves out any other object that is being watched.
    if (kind && station_ && watched == &station_->window()) {
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        log("mouse", {{QStringLiteral("type"), QLatin1String(kind)},
                      {QStringLiteral("x"), mouse->pos().x()},
                      {QStringLiteral("y"), mouse->pos().y()},
                      {QStringLiteral("button"), int(mouse->button())},
                      {QStringLiteral("buttons"), int(mouse->buttons())},
                      {QStringLiteral("modifiers"), int(mouse->modifiers())}});
    }
    // The base class answers false, so the event still reaches the window: the recorder only looks
    // on.
    return QObject::eventFilter(watched, event);
}

// A failed attempt is logged but makes no segment due.
void SessionRecorder::camera_opened(bool opened)
{
    if (opened && segments_)
        segment_due_ = SegmentStart::Camera;
    log("camera", {{QStringLiteral("action"), QStringLiteral("open")}, {QStringLiteral("opened"), opened}});
}

void SessionRecorder::camera_released()
{
    log("camera", {{QStringLiteral("action"), QStringLiteral("close")}});
}

void SessionRecorder::camera_lost()
{
    log("camera", {{QStringLiteral("action"), QStringLiteral("lost")}});
}

void SessionRecorder::before_read()
{
    note_master_image();
}

void SessionRecorder::frame_read(const cv::Mat &bgr)
{
    note_master_image();
    // Every frame the station takes gets a number, also one that is dropped or has the wrong size,
    // so the numbers follow what was judged and not what was stored.
    const long long index = last_frame_ + 1;
    const auto now = std::chrono::steady_clock::now();
    if (index == 0) {
        first_frame(bgr);
    } else {
        const double gap = std::chrono::duration<double>(now - last_frame_at_).count();
        // Pauses of a second or more, such as a closed camera, are left out, so they do not pull
        // the measured frame rate down.
        if (gap < 1.0) {
            frame_seconds_ += gap;
            ++frame_gaps_;
        }
    }
    last_frame_at_ = now;

    const long long ms = clock_.elapsed();
    // False for the frame a segment has just begun with. At frame 0 the first segment exists
    // already, so a camera opening before it starts no second one: the mark is simply cleared
    // below.
    if (segments_ && index > segment_first_frame_) {
        // The writer's frames stopped and it found room again: a segment begins here.
        if (writer_.take_checkpoint_request() && !segment_due_)
            segment_due_ = SegmentStart::Resume;
        // The interval applies only when nothing else is due, so a re-arm or a camera opening
        // keeps its own reason.
        if (!segment_due_ && ms - segment_started_ms_ >= segments_->interval_ms)
            segment_due_ = SegmentStart::Interval;
        // Runs before the frame is handed to the writer, so this frame becomes the first of the
        // new segment.
        if (segment_due_)
            begin_segment(*segment_due_, index);
    }
    segment_due_.reset();
    // Set only after begin_segment, which still needs the time of the frame before as the end of
    // the segment it closes.
    last_frame_ms_ = ms;

    // All recorded frames share the size of the first. last_frame_ has not moved on yet, so this
    // event and the one for a drop carry the number of the frame before, and "lost" names the
    // missing one.
    if (bgr.cols != info_.frame_width || bgr.rows != info_.frame_height) {
        log("unrecorded", {{QStringLiteral("lost"), double(index)},
                           {QStringLiteral("why"), QStringLiteral("the camera changed its frame size")}});
    } else if (writer_.frame(bgr, index, ms) == SessionWriter::FrameResult::Dropped) {
        log("dropped", {{QStringLiteral("lost"), double(index)}});
        // The console gets one message for the whole session; the events still name each dropped
        // frame.
        if (!drop_reported_) {
            drop_reported_ = true;
            std::fprintf(stderr,
                         "camera-check-record: the disk does not keep up: frame %lld and others are dropped "
                         "from the recording (the station judges every frame); session.json counts them.\n",
                         index);
        }
    }
    last_frame_ = index;
}

// Runs on frame 0 before it reaches the writer, because size and codec are not known until a
// picture is there. The codec is what lossless_codec_for gives for this size, and
// write_session_info replaces it once the writer names its own.
void SessionRecorder::first_frame(const cv::Mat &bgr)
{
    info_.frame_width = bgr.cols;
    info_.frame_height = bgr.rows;
    info_.codec = QString::fromStdString(lossless_codec_for(bgr.size()).encoder);
    write_session_info(false);

    // What the first pass judges by: the 24 values in force, the master image on disk, the
    // widgets as they stand. A segment's checkpoint holds them instead.
    if (segments_) {
        log("state", widget_state());
        return;
    }
    writer_.file(QLatin1String(master_file_name), format_master_text(station_->values()).toUtf8());
    // master_saved_ stands for the last master image on record. Without a readable file it stays
    // empty, nothing is written, and the first image the station loads later counts as a change.
    master_saved_.release();
    if (QFileInfo(QLatin1String(master_image_file)).isFile())
        master_saved_ = cv::imread(master_image_file, cv::IMREAD_GRAYSCALE);
    if (!master_saved_.empty())
        writer_.file(QLatin1String(master_image_file), png_of(master_saved_));
    log("state", widget_state());
}

// Gives one flat object keyed by widget name, with the tab beside them, and an empty object while
// no station is attached.
QJsonObject SessionRecorder::widget_state() const
{
    QJsonObject state;
    if (!station_)
        return state;
    const Station &station = *station_;
    for (const char *name : session_sliders)
        state.insert(QLatin1String(name), station.slider(QLatin1String(name))->value());
    for (const char *name : session_spin_boxes)
        state.insert(QLatin1String(name), station.spin_box(QLatin1String(name))->value());
    for (const char *name : session_check_boxes)
        state.insert(QLatin1String(name), station.check_box(QLatin1String(name))->isChecked());
    for (const char *name : session_radio_buttons)
        state.insert(QLatin1String(name), station.radio_button(QLatin1String(name))->isChecked());
    state.insert(QStringLiteral("tab"), station.widgets().tab);
    return state;
}

void SessionRecorder::note_master_image()
{
    // The check step reads "find.png" again only when the file changed; what it read is in
    // master_template after the pass. Looked at before anything else is logged after a pass.
    if (!station_)
        return;  // nothing searched before the window is watched
    const cv::Mat &master_template = station_->master_template();
    // Runs before every event and around each read, so the cheap test comes first: with the same
    // decode count and the same pixel pointer, no picture is compared.
    const long long decodes = master_image_decodes();
    if (decodes == master_decodes_ && master_template.data == master_data_)
        return;
    master_decodes_ = decodes;
    master_data_ = master_template.data;
    // Before the first frame the image is not logged, since the session's start or the checkpoint
    // holds it. A file that was read again with the same pixels is no change either.
    if (last_frame_ < 0 || same_pixels(master_template, master_saved_))
        return;
    // Read in the pass of frame last_frame_: in force from that frame on, so it stands among
    // the events after the frame before.
    QJsonObject fields;
    if (master_template.empty()) {
        fields.insert(QStringLiteral("image"), QJsonValue());
        master_saved_.release();
    } else {
        // The count is padded to four digits: the first image is master-0001.png. The picture is
        // handed over before the event that names it.
        const QString name = QStringLiteral("master-%1.png").arg(++masters_, 4, 10, QLatin1Char('0'));
        writer_.file(name, png_of(master_template));
        fields.insert(QStringLiteral("image"), name);
        // Cloned because copying a cv::Mat shares its pixels, and the comparison needs them as
        // they are now.
        master_saved_ = master_template.clone();
    }
    // Written straight to the writer, since log would call back into this method and stamp
    // last_frame_. An image read in the pass of frame 57 is logged with 56.
    writer_.line(format_event(QStringLiteral("master"), last_frame_ - 1, clock_.elapsed(), fields));
}

void SessionRecorder::log(const char *type, const QJsonObject &fields)
{
    // The widget and timer connections outlive close, so events that arrive later are dropped
    // here.
    if (closed_)
        return;
    note_master_image();
    writer_.line(format_event(QLatin1String(type), last_frame_, clock_.elapsed(), fields));
}

void SessionRecorder::write_session_info(bool closing)
{
    // 300 gaps that add up to 10 seconds give 30 frames per second; with no gap measured yet the
    // rate is 0.
    info_.fps = frame_gaps_ > 0 && frame_seconds_ > 0 ? double(frame_gaps_) / frame_seconds_ : 0;
    // While recording goes on the count is -1, which marks it as not yet known.
    info_.frames_written = closing ? writer_.frames_written() : -1;
    info_.frames_dropped = writer_.frames_dropped();
    const SessionWriter::Refused refused = writer_.refused();
    info_.frames_unrecorded = refused.frames;
    info_.write_failures = refused.failures;
    info_.write_failure = refused.first;
    info_.closed_cleanly = closing;
    info_.stop_reason = writer_.stop_reason();
    // Keeps the codec chosen from the frame size until the writer can name the one it uses.
    if (info_.codec.isEmpty() || !writer_.codec().isEmpty())
        info_.codec = writer_.codec();
    const QByteArray text = format_session_info(info_);
    if (!closing) {
        // Replace is needed because begin has already written a session.json.
        writer_.file(QLatin1String(session_file_name), text, Existing::Replace);
        return;
    }
    std::string error;
    writer_.write_last(QLatin1String(session_file_name), text, error);
}

void SessionRecorder::close()
{
    if (closed_)
        return;
    // Logged before closed_ is set, since log drops everything after that.
    log("end");
    closed_ = true;
    // Closes the last segment without a new one: the number is 0 and the checkpoint is empty.
    if (segments_)
        writer_.next_segment(segment_closing(last_frame_), 0, SegmentStart::First, StationCheckpoint());
    // The writer finishes first, so that the counts in the final session.json no longer change.
    writer_.finish();
    write_session_info(true);
}

void SessionRecorder::track_parts(const StationSignals &now, const QString &counted)
{
    // A part is there from the tick that shows "Checking..." until the tick that re-arms.
    const bool present = now.cycle.check_on == 1 && now.cycle.state[1] == 1;
    if (present && !part_open_) {
        part_open_ = true;
        SegmentPart part;
        // Counted over the whole session and not per segment, so a part keeps its number when a
        // new segment begins while it is there.
        part.number = ++parts_seen_;
        part.arrived = last_frame_;
        part.arrived_ms = clock_.elapsed();
        segment_parts_.push_back(part);
    }
    // Stands before the check for leaving, because one tick can both count the verdict and end the
    // part.
    if (!counted.isEmpty() && part_open_) {
        segment_parts_.back().verdict = counted;
        segment_parts_.back().verdict_frame = last_frame_;
    }
    const bool left = part_open_ && !present;
    if (left) {
        segment_parts_.back().left = last_frame_;
        part_open_ = false;
    }
    // Either sign of a re-arm will do, the part going away or verdict_armed rising from 0 to 1.
    // This replaces any reason already waiting, and the segment begins with the next frame.
    if (left || (last_armed_ == 0 && now.cycle.verdict_armed == 1))
        segment_due_ = SegmentStart::Rearm;
    last_armed_ = now.cycle.verdict_armed;
}

// A verdict brought over from the segment before counts here too, so the later segments of an NG
// part are marked ng as well.
SegmentInfo SessionRecorder::segment_closing(long long last_frame) const
{
    SegmentInfo closing;
    closing.parts = segment_parts_;
    closing.last_frame = last_frame;
    closing.last_ms = last_frame_ms_;
    for (const SegmentPart &p : segment_parts_)
        closing.ng = closing.ng || p.verdict == QLatin1String("NG");
    return closing;
}

void SessionRecorder::begin_segment(SegmentStart start, long long first_frame)
{
    // Taken first, since the list of parts is cleared below. A segment that begins at frame 600
    // closes the one before at 599; for the very first segment this gives -1 and no parts.
    const SegmentInfo closing = segment_closing(first_frame - 1);
    // A part still there goes on in the next segment, with the verdict it had: an NG part's
    // segments are kept together.
    SegmentPart going_on;
    // Only the number and the verdict are carried over. Arrival stays with the segment where it
    // happened, and the reader joins the pieces by number.
    if (part_open_) {
        going_on.number = parts_seen_;
        going_on.verdict = segment_parts_.back().verdict;
        going_on.verdict_frame = segment_parts_.back().verdict_frame;
    }
    segment_parts_.clear();
    if (part_open_)
        segment_parts_.push_back(going_on);
    // The station's state as it stands before it judges first_frame, stamped with that number and
    // the time, so that a replay can start at this segment.
    StationCheckpoint checkpoint = station_->checkpoint();
    checkpoint.first_frame = first_frame;
    checkpoint.ms = clock_.elapsed();
    // Master images read later are told apart from the one the checkpoint holds, which the
    // search reads next.
    master_saved_.release();
    if (!checkpoint.master_png.isEmpty())
        master_saved_ = cv::imdecode(std::vector<uchar>(checkpoint.master_png.begin(), checkpoint.master_png.end()),
                                     cv::IMREAD_GRAYSCALE);
    // The numbering of master images starts again in each segment, so the next one is
    // master-0001.png.
    masters_ = 0;
    writer_.next_segment(closing, ++segment_, start, checkpoint);
    // frame_read compares against these two, the first to leave the opening frame alone, the
    // second to measure the interval from here.
    segment_first_frame_ = first_frame;
    segment_started_ms_ = checkpoint.ms;
}
