// The one base of every camera that stands in for the station's: the simulated line, a looped
// or replayed recording, a benchmark's or fuzzer's prepared frames. It keeps the open state
// that cv::VideoCapture's virtual open/isOpened/release/read share; a stand-in says how it
// starts, what its next frame is and what it frees when closed.
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

class ScriptedCamera : public cv::VideoCapture
{
public:
    using cv::VideoCapture::open;
    // Any device index opens the stand-in, unless start() refuses.
    bool open(int index, int api_preference = cv::CAP_ANY) override;
    bool isOpened() const override { return opened_; }
    // Closes the stand-in; stop() runs when it was open.
    void release() override;
    // False while closed; otherwise whatever next_frame() gives.
    bool read(cv::OutputArray image) override;

protected:
    // Runs at every open: false refuses it (the camera stays closed).
    virtual bool start() { return true; }
    // Runs when an open stand-in is closed, by release() or close().
    virtual void stop() {}
    // The next frame into `image`: false for a failed read (the camera stays open unless it
    // closes itself, as at the end of its footage).
    virtual bool next_frame(cv::OutputArray image) = 0;
    // Ends the footage from inside next_frame() or a hook: the capture loop sees the camera
    // closed at its next turn.
    void close() { release(); }
    bool opened() const { return opened_; }

private:
    bool opened_ = false;
};
