// A long run of the simulated line with faults injected at random: every part judged exactly as
// the line and the injected faults say, and the memory of the process flat over the run.
#include "support/station_fixture.h"

#include "core/master_file.h"

#include <QFile>
#include <QImage>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_UNDER_ASAN 1
#endif
#endif

namespace {

// A camera at 10 frames a second: both 100 ms timers fire once per frame. With holds of one
// frame, a part that rests for 3 frames is seen arriving, judged and counted even when one of
// its frames is lost; 3 frames of bare conveyor (one leaving, two of gap) re-arm the cycle, also
// with one of them lost.
const LineTiming timing{1, 2, 1, 2};
constexpr int part_frames = 6;
constexpr int rest_phases = 3;  // phases 0..2: the part lies still under the camera
constexpr int rss_reference_part = 100;
static_assert(part_frames == 1 + 2 + 1 + 2, "timing and constants disagree");

#ifdef SOAK_UNDER_ASAN
// The sanitizers slow every frame down several times; leaks are LeakSanitizer's to find there,
// and the allocator's quarantine makes the resident size no measure of them.
constexpr int default_parts = 400;
#else
constexpr int default_parts = 2000;
#endif
// CAMERA_CHECK_SOAK_PARTS runs a longer (or, while working on the test, a shorter) soak.
const int parts = [] {
    const int wanted = qEnvironmentVariableIntValue("CAMERA_CHECK_SOAK_PARTS");
    return wanted > rss_reference_part ? wanted : default_parts;
}();
constexpr long long rss_growth_limit = 8LL << 20;

const QString find_png = QStringLiteral("find.png");

enum class Fault {
    None,
    ReadsFailInGap,     // 1 frame of the bare conveyor is lost
    ReadFailsAtRest,    // 1 frame of the part at rest is lost
    OddFrames,          // a stretch of frames of another size or sample format, same picture
    MasterGoneInGap,    // "find.png" missing while the conveyor is bare
    MasterGoneAtRest,   // "find.png" missing while the part rests: it cannot be verified, NG
};
const char *const fault_names[] = {"none", "reads fail in the gap", "read fails at rest", "odd frames",
                                   "find.png gone in the gap", "find.png gone at rest"};

struct PartFault {
    Fault kind = Fault::None;
    int from = 0, to = 0;  // phases [from, to) of the part's passage
    int variant = 0;       // which odd frame
};

// The resident size of the process, with the memory that the allocator holds free handed back
// first, so that what is measured is what the process still uses.
long long resident_bytes()
{
    malloc_trim(0);
    long pages = 0, resident = 0;
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return -1;
    const int n = std::fscanf(f, "%ld %ld", &pages, &resident);
    std::fclose(f);
    return n == 2 ? static_cast<long long>(resident) * sysconf(_SC_PAGESIZE) : -1;
}

// The same picture in another frame: larger with the picture at the top left, an odd size,
// grey, four channels, 16 bits.
void odd_frame(int variant, cv::Mat &f)
{
    switch (variant) {
    case 0: {
        cv::Mat big(720, 1280, CV_8UC3, cv::Scalar(196, 204, 200));
        f.copyTo(big(cv::Rect(0, 0, f.cols, f.rows)));
        f = big;
        break;
    }
    case 1:
        cv::copyMakeBorder(cv::Mat(f), f, 0, 3, 0, 1, cv::BORDER_REPLICATE);
        break;
    case 2:
        cv::cvtColor(cv::Mat(f), f, cv::COLOR_BGR2GRAY);
        break;
    case 3:
        cv::cvtColor(cv::Mat(f), f, cv::COLOR_BGR2BGRA);
        break;
    default:
        cv::Mat(f).convertTo(f, CV_16UC3, 256.0);
        break;
    }
}

// Ends the process with a message when the line stops moving: a station that hangs would
// otherwise only show as the test's timeout, with no word of where it stood.
class Watchdog
{
public:
    explicit Watchdog(std::chrono::seconds limit)
        : limit_(limit)
        , beat_(now())
        , thread_([this] { watch(); })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void frame(long long n)
    {
        frame_ = n;
        beat_ = now();
    }

private:
    static long long now()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void watch()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; })) {
            if (now() - beat_ > std::chrono::duration_cast<std::chrono::milliseconds>(limit_).count()) {
                std::printf("[soak] the station hangs: no frame for %lld s after frame %lld\n",
                            static_cast<long long>(limit_.count()), frame_.load());
                std::fflush(stdout);
                std::abort();
            }
        }
    }

    const std::chrono::seconds limit_;
    std::atomic<long long> beat_;
    std::atomic<long long> frame_{-1};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace

class SoakTest : public StationTest
{
protected:
    void SetUp() override
    {
        std::mt19937 rng(20240611);
        for (int p = 0; p < parts; ++p)
            sequence.push_back(rng() % 3 != 0);  // two OK parts in three
        faults = random_faults(rng);

        ConfigValues v = default_config();
        v[InputWait] = 30;
        v[OkHold] = 10;
        v[NgHold] = 10;
        write_file(QStringLiteral("Master.txt"), format_master_text(v).toUtf8());
        write_master_image();
        make_window();
    }

    std::vector<PartFault> random_faults(std::mt19937 &rng)
    {
        std::vector<PartFault> out(parts);
        // A clean start and a clean end, so that both measures of the memory follow frames of
        // the usual size; faults in between.
        for (int p = rss_reference_part / 2; p < parts - 10; ++p) {
            PartFault &f = out[static_cast<size_t>(p)];
            switch (rng() % 10) {
            case 0:
            case 1: {
                f.kind = Fault::ReadsFailInGap;
                f.from = rest_phases + static_cast<int>(rng() % (part_frames - rest_phases));
                f.to = f.from + 1;
                break;
            }
            case 2:
                f.kind = Fault::ReadFailsAtRest;
                f.from = static_cast<int>(rng() % rest_phases);
                f.to = f.from + 1;
                break;
            case 3:
            case 4:
                f.kind = Fault::OddFrames;
                f.from = static_cast<int>(rng() % part_frames);
                f.to = f.from + 1 + static_cast<int>(rng() % (part_frames - f.from));
                f.variant = static_cast<int>(rng() % 5);
                break;
            case 5:
                f.kind = Fault::MasterGoneInGap;
                f.from = rest_phases + 1;
                f.to = rest_phases + 2;
                break;
            case 6:
                f.kind = Fault::MasterGoneAtRest;
                f.from = 0;
                f.to = rest_phases;
                break;
            default:
                break;
            }
        }
        return out;
    }

    // "find.png" as teaching cuts it from the mask of an OK part at rest.
    void write_master_image()
    {
        ASSERT_TRUE(save_taught_master_png(SimulatedLine({true}, timing), 1, find_png));
        master_png = read_file(find_png);
    }

    std::vector<bool> sequence;
    std::vector<PartFault> faults;
    QByteArray master_png;
};

TEST_F(SoakTest, LongRunWithRandomFaultsCountsEveryPartAndKeepsMemoryFlat)
{
    SimCamera camera{SimulatedLine(sequence, timing), SimCamera::Pacing::Driven};
    const long long end = static_cast<long long>(parts) * part_frames;
    std::vector<std::pair<int, int>> counts;  // the counters as each part's passage begins
    long long rss_reference = -1;
    std::vector<std::pair<int, long long>> rss_samples;
    int faults_injected[6] = {};

    Watchdog watchdog(std::chrono::seconds(60));
    camera.before_frame = [&](long long n) {
        watchdog.frame(n);
        if (n == 0) {
            if (ui->is_teaching->isChecked())
                click(ui->is_teaching);  // its rectangle would be drawn into the check region
            click(ui->Start);
        }
        const int part = static_cast<int>(n / part_frames), phase = static_cast<int>(n % part_frames);
        if (phase == 0) {
            counts.emplace_back(ok_count, ng_count);
            if (part == rss_reference_part)
                rss_reference = resident_bytes();
            if (part % 250 == 0)
                rss_samples.emplace_back(part, resident_bytes());
        }
        if (n >= end) {
            click(ui->Open_camera);
            return;
        }
        tick();
        const PartFault &f = faults[static_cast<size_t>(part)];
        const bool active = phase >= f.from && phase < f.to;
        camera.fail_reads = active && (f.kind == Fault::ReadsFailInGap || f.kind == Fault::ReadFailsAtRest);
        if (f.kind == Fault::MasterGoneInGap || f.kind == Fault::MasterGoneAtRest) {
            if (phase == f.from)
                QFile::remove(find_png);
            else if (phase == f.to)
                write_file(find_png, master_png);
        }
        if (phase == 0 && f.kind != Fault::None)
            ++faults_injected[static_cast<int>(f.kind)];
    };
    camera.alter_frame = [&](long long n, cv::Mat &frame) {
        const PartFault &f = faults[static_cast<size_t>(n / part_frames)];
        const int phase = static_cast<int>(n % part_frames);
        if (f.kind == Fault::OddFrames && phase >= f.from && phase < f.to)
            odd_frame(f.variant, frame);
    };

    use_camera(&camera);
    window->show();
    const auto started = std::chrono::steady_clock::now();
    click(ui->Open_camera);  // the line runs until the hook closes the camera
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const long long rss_end = resident_bytes();
    ASSERT_EQ(camera.next_frame(), end);
    ASSERT_EQ(counts.size(), static_cast<size_t>(parts) + 1);

    // The line's own tally, with the parts that lost their master image while resting moved
    // from OK to NG: those could not be verified.
    const SimulatedLine &line = camera.line();
    long long want_ok = line.parts_inspected_before(end, true), want_ng = line.parts_inspected_before(end, false);
    int first_wrong = -1;
    for (int p = 0; p < parts; ++p) {
        const bool unverifiable = faults[static_cast<size_t>(p)].kind == Fault::MasterGoneAtRest;
        if (unverifiable && line.part_is_ok(p)) {
            --want_ok;
            ++want_ng;
        }
        const auto &a = counts[static_cast<size_t>(p)], &b = counts[static_cast<size_t>(p) + 1];
        const bool want_ok_here = line.part_is_ok(p) && !unverifiable;
        const bool right = want_ok_here ? (b.first - a.first == 1 && b.second == a.second)
                                        : (b.first == a.first && b.second - a.second == 1);
        if (!right && first_wrong < 0)
            first_wrong = p;
    }

    std::printf("[soak] parts %d, frames %lld, %.1f s (%.2f ms a frame)\n", parts, end, seconds, 1000.0 * seconds / end);
    std::printf("[soak] counted OK %d NG %d; the line and its faults say OK %lld NG %lld\n", ok_count, ng_count,
                want_ok, want_ng);
    std::printf("[soak] faults:");
    for (int k = 1; k < 6; ++k)
        std::printf(" %s %d;", fault_names[k], faults_injected[k]);
    std::printf("\n[soak] resident memory after %d parts %.1f MiB, at the end %.1f MiB, growth %+.2f MiB\n",
                rss_reference_part, rss_reference / 1048576.0, rss_end / 1048576.0,
                (rss_end - rss_reference) / 1048576.0);
    std::printf("[soak] resident memory (MiB) by part:");
    for (const auto &sample : rss_samples)
        std::printf(" %d: %.1f", sample.first, sample.second / 1048576.0);
    std::printf("\n");
    std::fflush(stdout);

    EXPECT_EQ(first_wrong, -1) << "part " << first_wrong << " with fault \""
                               << fault_names[static_cast<int>(faults[static_cast<size_t>(std::max(first_wrong, 0))].kind)]
                               << "\" was judged wrongly";
    EXPECT_EQ(ok_count, want_ok);
    EXPECT_EQ(ng_count, want_ng);
    EXPECT_EQ(ui->Total_cnt->value(), want_ok + want_ng);
    EXPECT_TRUE(QFile::exists(find_png));
#ifndef SOAK_UNDER_ASAN
    ASSERT_GT(rss_reference, 0);
    EXPECT_LT(rss_end - rss_reference, rss_growth_limit);
#endif
}
