/*
 * Puts a recorder and a recording camera between `line` and the window, leaving both objects owned
 * by the caller through the two references.
 */
#include "support/recorder_fixture.h"

#include "core/camera.h"
#include "station/mainwindow.h"
#include "station/station.h"

#include <gtest/gtest.h>

#include <string>

void attach_recorder(MainWindow &window, cv::VideoCapture &line, const QString &folder, const SegmentPlan *plan,
                     std::unique_ptr<SessionRecorder> &recorder, std::unique_ptr<RecordingCamera> &recording)
{
    recorder = std::make_unique<SessionRecorder>(folder);
    if (plan)
        recorder->record_in_segments(*plan);
    std::string error;
    // A failure returns from this function only, before the camera is made or the window shown.
    ASSERT_TRUE(recorder->begin(error)) << error;
    recording = std::make_unique<RecordingCamera>(line, *recorder);
    recorder->attach(Station(window));
    use_camera(recording.get());
    window.show();
}
