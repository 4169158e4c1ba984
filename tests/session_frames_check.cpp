// session-frames-check SESSION_DIR: compares every frame of a session recorded on the simulated
// line (camera-check-record --sim) with the frame the line delivered at that index, byte for
// byte. Prints "frames N identical M" and exits 0 when all N are identical.
#include "sim/sim_camera.h"

#include <opencv2/videoio.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: session-frames-check SESSION_DIR\n");
        return 2;
    }
    setenv("OPENCV_FFMPEG_LOGLEVEL", "-8", 1);
    cv::VideoCapture frames(std::string(argv[1]) + "/frames.mkv", cv::CAP_FFMPEG);
    if (!frames.isOpened()) {
        std::fprintf(stderr, "session-frames-check: cannot open %s/frames.mkv\n", argv[1]);
        return 2;
    }
    const SimulatedLine line;
    cv::Mat recorded, delivered;
    long long n = 0, identical = 0;
    while (frames.read(recorded)) {
        line.render(n, delivered);
        bool same = recorded.size() == delivered.size() && recorded.type() == delivered.type();
        for (int y = 0; same && y < recorded.rows; ++y)
            same = std::memcmp(recorded.ptr(y), delivered.ptr(y), recorded.cols * recorded.elemSize()) == 0;
        identical += same;
        ++n;
    }
    std::printf("frames %lld identical %lld\n", n, identical);
    return n > 0 && identical == n ? 0 : 1;
}
