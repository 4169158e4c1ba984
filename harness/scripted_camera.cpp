#include "harness/scripted_camera.h"

bool ScriptedCamera::open(int, int)
{
    if (opened_)
        release();
    opened_ = start();
    return opened_;
}

void ScriptedCamera::release()
{
    if (!opened_)
        return;
    opened_ = false;
    stop();
}

bool ScriptedCamera::read(cv::OutputArray image)
{
    return opened_ && next_frame(image);
}
