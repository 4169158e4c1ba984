// The recorder attached to a test's window as camera-check-record attaches it.
#pragma once

#include "tools/session/session_recorder.h"

#include <QString>
#include <opencv2/videoio.hpp>

#include <memory>

class MainWindow;

// Records what `line` delivers into `folder` (which exists), in segments by `plan` when one is
// given, watching `window`, whose camera it becomes; the window is then shown. A recorder that
// refuses the folder fails the test.
void attach_recorder(MainWindow &window, cv::VideoCapture &line, const QString &folder, const SegmentPlan *plan,
                     std::unique_ptr<SessionRecorder> &recorder, std::unique_ptr<RecordingCamera> &recording);
