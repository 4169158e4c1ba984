// Records a session of the station from outside: a camera wrapper that hands every frame the
// capture loop reads to the session's writer, and an observer of the window's own signals,
// timers and mouse events that logs every tick and operator action with the index of the last
// frame the station had processed before it. The station's code is not touched: the recorder
// only watches what the station did.
#pragma once

#include "core/session_format.h"
#include "station/station.h"
#include "tools/session/session_writer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <opencv2/videoio.hpp>

#include <chrono>
#include <memory>
#include <optional>

class SessionRecorder;

// A session written in segments (core/segment_format.h): kept within `retention`, a new segment
// at the station's re-arm, when the camera opens, and after `interval_ms` without either.
struct SegmentPlan {
    SegmentRetention retention;
    long long interval_ms = 60000;
};

// The station's camera as the capture loop sees it: the real (or simulated) camera, whose every
// frame the recorder is told of.
class RecordingCamera : public cv::VideoCapture
{
public:
    RecordingCamera(cv::VideoCapture &inner, SessionRecorder &recorder);

    using cv::VideoCapture::open;
    bool open(int index, int api_preference = cv::CAP_ANY) override;
    bool isOpened() const override;
    void release() override;
    bool read(cv::OutputArray image) override;

private:
    cv::VideoCapture &inner_;
    SessionRecorder &recorder_;
    mutable bool was_open_ = false;
    cv::Mat converted_;
};

class SessionRecorder : public QObject
{
    Q_OBJECT

public:
    // `folder` exists; session.json is written there at once. False from `begin`, with the
    // reason, when the folder takes no files.
    explicit SessionRecorder(QString folder);
    ~SessionRecorder() override;
    bool begin(std::string &error);
    // Records in segments; before begin().
    void record_in_segments(const SegmentPlan &plan);

    // Watches this station's window from now on and logs the counters it starts with.
    void attach(Station station);
    // Logs the end, writes what is queued and completes session.json. Safe to call twice.
    void close();

    // Told by the camera.
    void camera_opened(bool opened);
    void camera_released();
    void camera_lost();
    void frame_read(const cv::Mat &bgr);
    void before_read();

    long long frames_read() const { return last_frame_ + 1; }
    SessionWriter &writer() { return writer_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void log(const char *type, const QJsonObject &fields = {});
    void note_master_image();
    void first_frame(const cv::Mat &bgr);
    QJsonObject widget_state() const;
    void write_session_info(bool closing);
    // Segments: the parts seen at a main1() tick, and the next segment begun at a frame.
    void track_parts(const StationSignals &now, const QString &counted);
    void begin_segment(SegmentStart start, long long first_frame);
    // What the recorder knows of the segment being recorded, for its segment.json.
    SegmentInfo segment_closing(long long last_frame) const;

    const QString folder_;
    SessionWriter writer_;
    std::optional<Station> station_;
    SessionInfo info_;
    QElapsedTimer clock_;
    long long last_frame_ = -1;
    bool closed_ = false;
    bool drop_reported_ = false;
    bool stop_logged_ = false;
    int last_ok_ = 0, last_ng_ = 0;
    // The master image the station last used, as far as the session holds it.
    long long master_decodes_ = -1;
    const unsigned char *master_data_ = nullptr;
    cv::Mat master_saved_;
    int masters_ = 0;
    // Frame times, for the measured rate: gaps of a second or more (camera closed) do not count.
    std::chrono::steady_clock::time_point last_frame_at_;
    double frame_seconds_ = 0;
    long long frame_gaps_ = 0;

    std::optional<SegmentPlan> segments_;
    long long segment_ = 0;              // the segment being recorded
    long long segment_first_frame_ = 0;
    long long segment_started_ms_ = 0;
    long long last_frame_ms_ = 0;
    std::optional<SegmentStart> segment_due_;
    std::vector<SegmentPart> segment_parts_;
    long long parts_seen_ = 0;
    bool part_open_ = false;
    int last_armed_ = 1;
};
