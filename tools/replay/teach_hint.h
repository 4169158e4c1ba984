// The replay starts the station as it starts on the line, with Show_Teach ticked. On footage of
// normal production that is rarely meant: the teaching frame is then drawn into the picture that
// is searched for the master image, and good parts can be judged NG. The replay keeps that
// start-up state, and says once on stderr, at the first frame where the drawn frame touches the
// searched picture, how to leave it out.
#pragma once

#include "station/overlay.h"
#include "tools/replay/replay_camera.h"

#include <cstdio>

// Whether `overlay`, drawn as the station draws it into a picture, puts any pixel inside
// `searched`.
bool overlay_touches(const Overlay &overlay, const cv::Rect &searched);

class ShowTeachHint : public ReplayObserver
{
public:
    explicit ShowTeachHint(std::FILE *err) : err_(err) {}
    void frame_done(const Station &station, long long index) override;
    bool said() const { return said_; }

private:
    std::FILE *err_;
    bool said_ = false;
};
