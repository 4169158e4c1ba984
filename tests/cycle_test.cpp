// The inspection cycle driven through its real slots: the Start button, update(), main1() and the
// per-frame feed of the two debounce channels.
#include "support/station_fixture.h"

#include "core/cycle.h"

#include <QAbstractSlider>
#include <QFile>
#include <QMediaContent>
#include <QMediaPlayer>
#include <QRegularExpression>
#include <QTime>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <climits>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

const QString ok_prompt = QStringLiteral("qrc:/new/prefix1/img/ok.mp3");
const QString ng_prompt = QStringLiteral("qrc:/new/prefix1/img/canh_bao.mp3");
const char amber[] = "color: rgb(189, 126, 0)";
const char green[] = "color: rgb(25, 155, 25)";
const char red[] = "color: rgb(255, 25, 25)";

// A 640 x 480 mask picture: white, with `black` black pixels filled row by row into the default
// start region (30..99 x 30..99), and optionally a black 100 x 100 block at 200..299 x 200..299.
QImage mask_picture(int black, bool block = false)
{
    QImage picture(640, 480, QImage::Format_RGB888);
    picture.fill(Qt::white);
    for (int i = 0; i < black; ++i)
        picture.setPixel(30 + i % 70, 30 + i / 70, qRgb(0, 0, 0));
    if (block)
        for (int y = 200; y < 300; ++y)
            for (int x = 200; x < 300; ++x)
                picture.setPixel(x, y, qRgb(0, 0, 0));
    return picture;
}


// The counter store as key=value pairs, read from the file itself.
std::string stored_counters()
{
    const QString path = QFile::decodeName(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/settingName.conf");
    std::map<std::string, std::string> keys;
    for (const QByteArray &line : read_file(path).split('\n')) {
        const int eq = line.indexOf('=');
        if (eq > 0)
            keys[line.left(eq).toStdString()] = line.mid(eq + 1).toStdString();
    }
    std::string text;
    for (const auto &key : keys)
        text += (text.empty() ? "" : ",") + key.first + "=" + key.second;
    return text;
}

// One operator or camera event of a scenario.
enum class Op { Start, Scan, Picture, Frames, Main1, Unlock, Reset, Drag, CameraOpen };
struct Step {
    Op op;
    int a = 0;
    int b = 0;
};
Step start() { return {Op::Start}; }
Step scan(int black, bool block = false) { return {Op::Scan, black, block}; }  // new picture, update()
Step picture(int black) { return {Op::Picture, black}; }  // new picture that no update() sees
Step frames(int n, int match) { return {Op::Frames, n, match}; }
Step main1() { return {Op::Main1}; }
Step unlock() { return {Op::Unlock}; }
Step reset() { return {Op::Reset}; }
Step drag() { return {Op::Drag}; }  // from (300, 300) back to (200, 200) on the image
Step camera_open_is(int open) { return {Op::CameraOpen, open}; }

constexpr int present = 3101;  // default start threshold 100 + 3000, plus one
constexpr int absent = 0;

struct Waits {
    int input, ok, ng;
};

struct Scenario {
    const char *name;
    std::vector<Step> steps;
    const char *kq;
    const char *kq_style;
    const char *status;
    int ok, ng;
    std::vector<QString> prompts;  // every prompt started, in order
    std::string stored;
    Waits waits = {90, 30, 50};  // holds of 3, 3 and 5 frames
};

void PrintTo(const Scenario &s, std::ostream *os)
{
    *os << s.name;
}

// Part present and judged OK / NG with the default waits of the table.
std::vector<Step> ok_part() { return {start(), main1(), scan(present), frames(3, 1), main1()}; }
std::vector<Step> ng_part() { return {start(), main1(), scan(present), frames(5, 0), main1()}; }
std::vector<Step> then(std::vector<Step> first, const std::vector<Step> &more)
{
    first.insert(first.end(), more.begin(), more.end());
    return first;
}

class CycleTest : public StationTest
{
protected:
    void SetUp() override
    {
        StationTest::SetUp();
        // A camera delivering a bare conveyor; the real timers stay stopped.
        camera_open = 1;
        view_image = mask_picture(absent);
        ui->Start->setEnabled(true);
        invoke("main1");
        invoke("update");
    }

    void set_waits(Waits w)
    {
        ui->wait_input->setValue(w.input);
        ui->wait_ok->setValue(w.ok);
        ui->wait_ng->setValue(w.ng);
        ui->config_save->click();
    }

    // What the template-search step does on each analysed frame.
    void frame(int match)
    {
        const FrameHolds holds = frame_holds(input_wait, ok_hold, ng_hold);
        debounce_step(part_in_raw, holds.presence, 1, 1);
        debounce_step(match, holds.ok, holds.ng, 2);
    }

    void run(const Step &step)
    {
        switch (step.op) {
        case Op::Start: ui->Start->click(); break;
        case Op::Scan: view_image = mask_picture(step.a, step.b); invoke("update"); break;
        case Op::Picture: view_image = mask_picture(step.a); break;
        case Op::Frames: for (int i = 0; i < step.a; ++i) frame(step.b); break;
        case Op::Main1: invoke("main1"); break;
        case Op::Unlock: ui->Unlock->click(); break;
        case Op::Reset: ui->RST_cnt->click(); break;
        case Op::Drag: drag_on_label(300, 300, 200, 200); break;
        case Op::CameraOpen: camera_open = step.a; break;
        }
    }

    // Runs the steps, collecting each prompt as it is started: the medium is cleared after every
    // step, so a prompt started again shows up again.
    std::vector<QString> run_collecting_prompts(const std::vector<Step> &steps)
    {
        std::vector<QString> prompts;
        media_player->setMedia(QMediaContent());
        for (const Step &step : steps) {
            run(step);
            if (!prompt_on_player().isEmpty()) {
                prompts.push_back(prompt_on_player());
                media_player->setMedia(QMediaContent());
            }
        }
        return prompts;
    }
};

class CycleScenario : public CycleTest, public ::testing::WithParamInterface<Scenario>
{
};

TEST_P(CycleScenario, DisplaysPromptsAndCounters)
{
    const Scenario &s = GetParam();
    set_waits(s.waits);
    const std::vector<QString> prompts = run_collecting_prompts(s.steps);

    EXPECT_EQ(ui->KQ->text(), QString::fromUtf8(s.kq));
    EXPECT_EQ(ui->KQ->styleSheet(), QString::fromUtf8(s.kq_style));
    EXPECT_EQ(ui->status_check->text(), QString::fromUtf8(s.status));
    EXPECT_EQ(prompts, s.prompts);
    EXPECT_EQ(ok_count, s.ok);
    EXPECT_EQ(ng_count, s.ng);
    EXPECT_EQ(ui->OK_cnt->value(), s.ok);
    EXPECT_EQ(ui->NG_cnt->value(), s.ng);
    EXPECT_EQ(ui->Total_cnt->value(), s.ok + s.ng);
    EXPECT_EQ(stored_counters(), s.stored);
}

const Scenario scenarios[] = {
    {"ExactlyThresholdPlus3000IsAbsent", {start(), main1(), scan(3100), frames(20, 1), main1()},
     "XX", amber, "Empty SP", 0, 0, {}, ""},
    {"OneMoreBlackPixelIsPresentAndJudgedOk", ok_part(), "OK", green, "Checked !", 1, 0, {ok_prompt}, "OK=1"},
    {"NgAfterFullNgHold", ng_part(), "NG", red, "Checked !", 0, 1, {ng_prompt}, "NG=1"},
    {"PresenceShortOfItsHoldStaysEmpty", {start(), main1(), scan(present), frames(2, 1), main1()},
     "XX", amber, "Empty SP", 0, 0, {}, ""},
    {"PresentWithoutVerdictIsChecking", {start(), main1(), scan(present), frames(4, 0), main1()},
     "XX", amber, "Checking...", 0, 0, {}, ""},
    {"VerdictRepeatedOnLaterTicksIsCountedOnce", then(ok_part(), {frames(10, 1), main1(), main1()}),
     "OK", green, "Checked !", 1, 0, {ok_prompt}, "OK=1"},
    {"WaitsBelowOneHoldGiveOneFrame", {start(), main1(), scan(present), frames(1, 1), main1()},
     "OK", green, "Checked !", 1, 0, {ok_prompt}, "OK=1", {59, 19, 19}},
    {"MinimumWaitsGiveOneFrameNg", {start(), main1(), scan(present), frames(1, 0), main1()},
     "NG", red, "Checked !", 0, 1, {ng_prompt}, "NG=1", {10, 10, 10}},
    {"WaitsOfTwoHoldsNeedTwoFrames", {start(), main1(), scan(present), frames(1, 1), main1()},
     "XX", amber, "Empty SP", 0, 0, {}, "", {60, 20, 20}},
    {"FlipToNgForFullHoldShowsNgWithoutCount", then(ok_part(), {frames(5, 0), main1()}),
     "NG", red, "Checked !", 1, 0, {ok_prompt}, "OK=1"},
    {"FlipBackToOkShowsOkWithoutCount", then(ng_part(), {frames(3, 1), main1(), frames(5, 0), main1(), frames(3, 1), main1()}),
     "OK", green, "Checked !", 0, 1, {ng_prompt}, "NG=1"},
    {"FlipShorterThanHoldKeepsVerdict", then(ok_part(), {frames(4, 0), main1()}),
     "OK", green, "Checked !", 1, 0, {ok_prompt}, "OK=1"},
    {"StopForOneTickAndRestartCountsPartAgain", then(ok_part(), {start(), main1(), start(), frames(3, 1), main1()}),
     "OK", green, "Checked !", 2, 0, {ok_prompt, ok_prompt}, "OK=2"},
    {"RestartBeforeNextTickDoesNotRearm", then(ok_part(), {start(), start(), frames(3, 1), main1()}),
     "OK", green, "Checked !", 1, 0, {ok_prompt}, "OK=1"},
    {"StoppedScanKeepsRawSignalUntilRestart",
     then(ok_part(), {start(), main1(), scan(absent), start(), frames(3, 1), main1()}),
     "OK", green, "Checked !", 2, 0, {ok_prompt, ok_prompt}, "OK=2"},
    {"StoppedShowsIdleAndStopCheck", then(ok_part(), {start(), main1(), scan(present)}),
     "XX", amber, "Stop check", 1, 0, {ok_prompt}, "OK=1"},
    {"RemovedAndPutBackAfterEmptyTickCountsAgain",
     then(ok_part(), {scan(absent), frames(1, 0), main1(), scan(present), frames(5, 0), main1()}),
     "NG", red, "Checked !", 1, 1, {ok_prompt, ng_prompt}, "NG=1,OK=1"},
    {"RemovalNoMain1TickSawStaysDisarmed",
     then(ok_part(), {scan(absent), frames(1, 0), scan(present), frames(5, 0), main1()}),
     "NG", red, "Checked !", 1, 0, {ok_prompt}, "OK=1"},
    {"RemovalNoUpdateTickSawStaysDisarmed",
     then(ok_part(), {picture(absent), frames(5, 0), main1(), picture(present), frames(3, 1), main1()}),
     "OK", green, "Checked !", 1, 0, {ok_prompt}, "OK=1"},
    {"RemovedPartShowsEmpty", then(ng_part(), {scan(absent), frames(1, 0), main1()}),
     "XX", amber, "Empty SP", 0, 1, {ng_prompt}, "NG=1"},
    {"DraggedRectangleScannedInsteadOfStartRegion",
     {start(), main1(), drag(), scan(absent, true), frames(3, 1), main1()},
     "OK", green, "Checked !", 1, 0, {ok_prompt}, "OK=1"},
    {"DraggedRectangleIgnoresBlackStartRegion",
     {start(), main1(), drag(), scan(70 * 70), frames(3, 1), main1()},
     "XX", amber, "Empty SP", 0, 0, {}, ""},
    {"CameraClosedCountsWholeRangeBlack",
     {camera_open_is(0), start(), main1(), scan(absent), frames(3, 1), main1()},
     "OK", green, "Checked !", 1, 0, {ok_prompt}, "OK=1"},
    {"UnlockChangesNothingInCycle", then(ng_part(), {unlock(), main1(), frames(5, 0), main1()}),
     "NG", red, "Checked !", 0, 1, {ng_prompt}, "NG=1"},
    {"ResetWhileVerdictShownDoesNotCountAgain", then(ok_part(), {reset(), frames(3, 1), main1()}),
     "OK", green, "Checked !", 0, 0, {ok_prompt}, "NG=0,OK=0"},
    {"AfterResetNextPartCountsFromOne",
     then(ok_part(), {reset(), main1(), scan(absent), frames(1, 0), main1(), scan(present), frames(3, 1), main1()}),
     "OK", green, "Checked !", 1, 0, {ok_prompt, ok_prompt}, "NG=0,OK=1"},
};

INSTANTIATE_TEST_SUITE_P(Cycle, CycleScenario, ::testing::ValuesIn(scenarios),
                         [](const ::testing::TestParamInfo<Scenario> &info) { return std::string(info.param.name); });

// --- the presence scan of update() ---

// A 100 x 80 mask: white, a black 10 x 10 block at the top-left corner, and three pixels that are
// neither black nor white at (20..22, 0).
QImage scan_picture(QImage::Format format = QImage::Format_RGB888)
{
    QImage picture(100, 80, QImage::Format_RGB888);
    picture.fill(Qt::white);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            picture.setPixel(x, y, qRgb(0, 0, 0));
    picture.setPixel(20, 0, qRgb(0, 0, 1));
    picture.setPixel(21, 0, qRgb(255, 255, 254));
    picture.setPixel(22, 0, qRgb(128, 128, 128));
    return picture.convertToFormat(format);
}

struct ScanCase {
    const char *name;
    int camera;
    int drag;               // drag_active
    int x1, y1, x2, y2;     // drag corners
    int left, right, top, bottom;  // start region
    QImage picture;
    int black, white;
};

void PrintTo(const ScanCase &c, std::ostream *os)
{
    *os << c.name;
}

class ScanTest : public CycleTest, public ::testing::WithParamInterface<ScanCase>
{
};

TEST_P(ScanTest, CountsBlackAndWhite)
{
    const ScanCase &c = GetParam();
    camera_open = c.camera;
    drag_active = c.drag;
    drag_x1 = c.x1, drag_y1 = c.y1, drag_x2 = c.x2, drag_y2 = c.y2;
    start_left = c.left, start_right = c.right, start_top = c.top, start_bottom = c.bottom;
    view_image = c.picture;
    black_pixels = white_pixels = 12345;  // a scan starts from zero
    invoke("update");

    EXPECT_EQ(black_count, c.black);
    EXPECT_EQ(white_pixels, static_cast<unsigned int>(c.white));
    EXPECT_EQ(ui->total_den->text(), QStringLiteral("Black=%1").arg(c.black));
    EXPECT_EQ(ui->total_trang->text(), QStringLiteral("White=%1").arg(c.white));
    // Normalised on every tick, whatever drag_active says.
    EXPECT_EQ(drag_x_min, std::min(c.x1, c.x2));
    EXPECT_EQ(drag_x_max, std::max(c.x1, c.x2));
    EXPECT_EQ(drag_y_min, std::min(c.y1, c.y2));
    EXPECT_EQ(drag_y_max, std::max(c.y1, c.y2));
}

QImage argb_black_transparent()
{
    QImage picture = scan_picture(QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            picture.setPixel(x, y, qRgba(0, 0, 0, 0));
    return picture;
}

const ScanCase scan_cases[] = {
    {"WholePicture", 1, 0, 0, 0, 0, 0, 0, 100, 0, 80, scan_picture(), 100, 8000 - 100 - 3},
    {"OffColoursCountInNeither", 1, 0, 0, 0, 0, 0, 20, 23, 0, 1, scan_picture(), 0, 0},
    {"PartlyBeforeThePicture", 1, 0, 0, 0, 0, 0, -10, 10, -10, 10, scan_picture(), 100, 0},
    {"PartlyBeyondThePicture", 1, 0, 0, 0, 0, 0, 90, 200, 70, 200, scan_picture(), 0, 100},
    {"InvertedRegionIsEmpty", 1, 0, 0, 0, 0, 0, 10, 0, 0, 10, scan_picture(), 0, 0},
    {"ZeroWidthRegionIsEmpty", 1, 0, 0, 0, 0, 0, 5, 5, 0, 10, scan_picture(), 0, 0},
    {"NullPictureCountsNothing", 1, 0, 0, 0, 0, 0, 0, 10, 0, 10, QImage(), 0, 0},
    {"OtherFormatReadAsRgb", 1, 0, 0, 0, 0, 0, 0, 100, 0, 80, scan_picture(QImage::Format_RGB32), 100, 7897},
    {"AlphaIgnored", 1, 0, 0, 0, 0, 0, 0, 100, 0, 80, argb_black_transparent(), 100, 7897},
    {"CameraClosedCountsEveryCoordinateBlack", 0, 0, 0, 0, 0, 0, -10, 10, -10, 10, scan_picture(), 400, 0},
    {"CameraClosedNeedsNoPicture", 0, 0, 0, 0, 0, 0, 30, 100, 30, 100, QImage(), 4900, 0},
    {"DragScansNormalisedRectangle", 1, 1, 12, 10, 0, 0, 0, 100, 0, 80, scan_picture(), 100, 20},
    {"DragWithCameraClosed", 0, 1, 0, 5, 30, 0, 0, 100, 0, 80, scan_picture(), 150, 0},
    {"OtherDragValueScansNothing", 1, 2, 0, 0, 10, 10, 0, 100, 0, 80, scan_picture(), 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Scan, ScanTest, ::testing::ValuesIn(scan_cases),
                         [](const ::testing::TestParamInfo<ScanCase> &info) { return std::string(info.param.name); });

// The presence rule, on the black count of a region of known area with the camera closed.
TEST_F(CycleTest, PresenceRuleIsSignedAndStrict)
{
    struct Case {
        int threshold, black, raw;
    } cases[] = {
        {100, 3100, 0}, {100, 3101, 1}, {0, 3000, 0}, {0, 3001, 1}, {-3000, 0, 0},
        {-3000, 1, 1}, {-4000, 0, 1}, {INT_MAX, 4900, 0}, {INT_MAX - 2999, 4900, 0},
    };
    ui->Start->click();
    camera_open = 0;
    for (const Case &c : cases) {
        start_left = 0, start_right = c.black, start_top = 0, start_bottom = 1;
        start_threshold = c.threshold;
        part_in_raw = 1 - c.raw;
        invoke("update");
        EXPECT_EQ(black_count, c.black);
        EXPECT_EQ(part_in_raw, c.raw) << "threshold " << c.threshold << ", black " << c.black;
    }
}

TEST_F(CycleTest, StoppedScanLeavesRawSignalAndShowsStopCheck)
{
    ui->status_check->setText(QStringLiteral("Empty SP"));
    for (int raw : {0, 1}) {
        part_in_raw = raw;
        view_image = mask_picture(raw ? absent : 70 * 70);  // the opposite of what is stored
        invoke("update");
        EXPECT_EQ(part_in_raw, raw);
        EXPECT_EQ(ui->status_check->text(), QStringLiteral("Stop check"));
    }
    // While checking, update() leaves the status text to main1().
    ui->Start->click();
    ui->status_check->setText(QStringLiteral("Checking..."));
    invoke("update");
    EXPECT_EQ(ui->status_check->text(), QStringLiteral("Checking..."));
}

TEST_F(CycleTest, ReadoutsShowClockSlidersAndPresenceChannel)
{
    QAbstractSlider *const sliders[] = {ui->loc1, ui->loc2, ui->HUE1, ui->HUE2, ui->SAT1, ui->SAT2, ui->VAL1, ui->VAL2};
    QLabel *const labels[] = {ui->noi_val1, ui->noi_val2, ui->hue_val1, ui->hue_val2,
                              ui->sat_val1, ui->sat_val2, ui->val_val1, ui->val_val2};
    for (int i = 0; i < 8; ++i)
        sliders[i]->setValue(11 * i + 3);

    const QTime before = QTime::currentTime();
    invoke("update");
    const QTime after = QTime::currentTime();

    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(labels[i]->text(), QString::number(11 * i + 3)) << labels[i]->objectName().toStdString();
    const QString clock = ui->time->text();
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(clock).hasMatch()) << clock.toStdString();
    const QTime shown = QTime::fromString(clock, QStringLiteral("HH:mm:ss"));
    EXPECT_TRUE(shown == QTime(before.hour(), before.minute(), before.second())
                || shown == QTime(after.hour(), after.minute(), after.second()));

    EXPECT_EQ(ui->value1->toPlainText(), QStringLiteral("0"));
    ui->Start->click();
    view_image = mask_picture(present);
    invoke("update");
    set_waits({10, 10, 10});
    frame(1);
    invoke("update");
    EXPECT_EQ(ui->value1->toPlainText(), QStringLiteral("1"));
}

// --- the check switch ---

TEST_F(CycleTest, StartSwitchesCheckingAndStoppingClearsNothingElse)
{
    ui->ischeck->setChecked(false);
    ui->Start->click();
    EXPECT_EQ(check_on, 1);
    EXPECT_EQ(ui->ischeck->checkState(), Qt::Checked);
    EXPECT_EQ(ui->Start->text(), QStringLiteral("Stop Check"));
    EXPECT_EQ(ui->Start->styleSheet(), QStringLiteral("color: rgb(200, 20, 100)"));

    part_in_raw = 1;
    verdict_armed = 1;
    debounce_state[1] = 1, debounce_state[2] = 0;
    debounce_counts[1] = {2, 0}, debounce_counts[2] = {0, 4};
    ok_count = 7, ng_count = 3;
    ui->KQ->setText(QStringLiteral("NG"));

    ui->Start->click();
    EXPECT_EQ(check_on, 0);
    EXPECT_EQ(ui->Start->text(), QStringLiteral("Start Check"));
    EXPECT_EQ(ui->Start->styleSheet(), QStringLiteral("color: rgb(20, 20, 200)"));
    EXPECT_EQ(ui->ischeck->checkState(), Qt::Checked);
    EXPECT_EQ(part_in_raw, 1);
    EXPECT_EQ(verdict_armed, 1);
    EXPECT_EQ(debounce_state[1], 1);
    EXPECT_EQ(debounce_state[2], 0);
    EXPECT_EQ(debounce_counts[1].on_run, 2);
    EXPECT_EQ(debounce_counts[2].off_run, 4);
    EXPECT_EQ(ok_count, 7);
    EXPECT_EQ(ng_count, 3);
    EXPECT_EQ(ui->KQ->text(), QStringLiteral("NG"));

    // Back on: the switch toggles for good, not just once.
    ui->Start->click();
    EXPECT_EQ(check_on, 1);
    EXPECT_EQ(ui->Start->text(), QStringLiteral("Stop Check"));
}

TEST_F(CycleTest, OffAndEmptyTicksArmAndClearVerdictChannel)
{
    for (int on : {0, 1}) {
        if (on)
            ui->Start->click();
        verdict_armed = 0;
        debounce_state[1] = 0;
        debounce_state[2] = 1;
        debounce_counts[2] = {2, 3};
        ui->status_check->setText(QStringLiteral("before"));
        invoke("main1");
        EXPECT_EQ(verdict_armed, 1);
        EXPECT_EQ(debounce_state[2], 3);
        EXPECT_EQ(debounce_counts[2].on_run, 0);
        EXPECT_EQ(debounce_counts[2].off_run, 0);
        EXPECT_EQ(ui->KQ->text(), QStringLiteral("XX"));
        EXPECT_EQ(ui->KQ->styleSheet(), QString::fromLatin1(amber));
        // The idle display leaves the status text to update().
        EXPECT_EQ(ui->status_check->text(), on ? QStringLiteral("Empty SP") : QStringLiteral("before"));
    }
}

// --- the player ---

TEST_F(CycleTest, EmptyStationStopsPlayerOnlyWhileChecking)
{
    set_waits({10, 10, 10});
    auto playing = [] {
        media_player->setMedia(QMediaContent(QUrl(ng_prompt)));
        media_player->play();
        return media_player->state() == QMediaPlayer::PlayingState;
    };

    // Checking off: a tick leaves a prompt alone.
    ASSERT_TRUE(playing());
    invoke("main1");
    EXPECT_EQ(media_player->state(), QMediaPlayer::PlayingState);

    // Checking on, station empty: every tick stops the player.
    ui->Start->click();
    invoke("main1");
    EXPECT_EQ(media_player->state(), QMediaPlayer::StoppedState);

    // The alarm of an NG part keeps playing while the part stays, through later ticks and a stop
    // of checking, and is cut off by the first tick after the part has left.
    view_image = mask_picture(present);
    invoke("update");
    frame(0);
    invoke("main1");
    ASSERT_EQ(prompt_on_player(), ng_prompt);
    EXPECT_EQ(media_player->state(), QMediaPlayer::PlayingState);
    invoke("main1");
    ui->Start->click();
    invoke("main1");
    ui->Start->click();
    invoke("main1");
    EXPECT_EQ(media_player->state(), QMediaPlayer::PlayingState);
    view_image = mask_picture(absent);
    invoke("update");
    frame(0);
    invoke("main1");
    EXPECT_EQ(media_player->state(), QMediaPlayer::StoppedState);
}

// --- the debounce channels ---

struct DebounceCase {
    const char *name;
    int on_hold, off_hold;
    std::vector<int> inputs;
    std::string states;  // the channel's state after each input; it starts at 3
    int on_run, off_run;  // after the last input
};

void PrintTo(const DebounceCase &c, std::ostream *os)
{
    *os << c.name;
}

class DebounceTest : public ::testing::TestWithParam<DebounceCase>
{
};

TEST_P(DebounceTest, StatesAndRuns)
{
    const DebounceCase &c = GetParam();
    for (int channel : {1, 2}) {
        const int other = 3 - channel;
        debounce_state[1] = debounce_state[2] = 3;
        debounce_counts[1] = debounce_counts[2] = {0, 0};
        std::string states;
        for (int input : c.inputs) {
            debounce_step(input, c.on_hold, c.off_hold, channel);
            states += char('0' + debounce_state[channel]);
        }
        EXPECT_EQ(states, c.states) << "channel " << channel;
        EXPECT_EQ(debounce_counts[channel].on_run, c.on_run) << "channel " << channel;
        EXPECT_EQ(debounce_counts[channel].off_run, c.off_run) << "channel " << channel;
        EXPECT_EQ(debounce_state[other], 3) << "channel " << other << " was touched";
        EXPECT_EQ(debounce_counts[other].on_run + debounce_counts[other].off_run, 0);
    }
}

const DebounceCase debounce_cases[] = {
    {"OnAfterFullHold", 3, 5, {1, 1, 1}, "331", 0, 0},
    {"OffAfterFullHold", 3, 2, {0, 0}, "30", 0, 0},
    {"RunRestartsAtHold", 3, 5, {1, 1, 1, 1, 1}, "33111", 2, 0},
    {"InterruptedRunStartsAgain", 3, 5, {1, 1, 0, 1, 1}, "33333", 2, 0},
    {"OffRunInterruptedByOn", 5, 3, {0, 0, 1, 0, 0}, "33333", 0, 2},
    {"ZeroHoldsMeanOneFrame", 0, 0, {1, 0, 1}, "101", 0, 0},
    {"NegativeHoldsMeanOneFrame", -4, -1, {0, 1}, "01", 0, 0},
    {"TwoIsNotTheCondition", 1, 2, {2, 2}, "30", 0, 0},
    {"MinusOneIsNotTheCondition", 1, 2, {-1, -1}, "30", 0, 0},
    {"TwoInterruptsAnOnRun", 2, 9, {1, 2, 1, 1}, "3331", 0, 0},
    {"PresenceDropsAfterOneFrame", 16, 1, {1, 1, 1, 0}, "3330", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Debounce, DebounceTest, ::testing::ValuesIn(debounce_cases),
                         [](const ::testing::TestParamInfo<DebounceCase> &info) { return std::string(info.param.name); });

TEST(DebounceStep, HoldChangeActsOnNextFrameWithoutResettingRuns)
{
    debounce_state[2] = 3;
    debounce_counts[2] = {0, 0};
    for (int i = 0; i < 3; ++i)
        debounce_step(1, 5, 5, 2);
    EXPECT_EQ(debounce_state[2], 3);
    debounce_step(1, 3, 5, 2);  // fourth frame of the run, hold now 3
    EXPECT_EQ(debounce_state[2], 1);
    EXPECT_EQ(debounce_counts[2].on_run, 0);
}

// --- the whole road of parts through the station ---

// The simulated line through the real capture loop: every frame is thresholded, searched and fed
// to the channels by the station itself, and the two timers' slots run every third frame (100 ms
// at 30 frames per second). Each part must be judged and counted exactly once, and the station
// must show "Empty SP" between parts.
TEST_F(StationTest, EveryPartOfTheLineIsCountedOnce)
{
    LineTiming timing;
    timing.in_frames = 5;
    timing.dwell_frames = 60;
    timing.out_frames = 5;
    timing.gap_frames = 15;
    SimCamera cam(SimulatedLine({true, false, true}, timing), SimCamera::Pacing::Driven);
    use_camera(&cam);
    ui->wait_input->setValue(150);  // presence after 5 frames
    ui->wait_ok->setValue(50);      // OK after 5 matching frames
    ui->wait_ng->setValue(200);     // NG after 20 frames without a match
    ui->config_save->click();
    window->show();

    const long long per_part = timing.frames_per_part();
    const long long teach_at = timing.in_frames + 20;       // part 0 at rest
    const long long start_at = per_part - 5;               // in the gap after part 0
    const long long stop_at = start_at + 4 * per_part;     // parts 1 to 4 have passed
    std::vector<QString> dwell_verdicts, gap_states;
    cam.before_frame = [&](long long f) {
        if (f % 3 == 0) {
            invoke("main1");
            invoke("update");
        }
        const long long phase = f % per_part;
        if (f == teach_at) {
            // The operator cuts the master image out of the part at rest.
            ui->radio_mau->setChecked(true);
            drag_on_label(380, 185, 440, 262);
            ui->Capture_pic->click();
        }
        if (f == start_at)
            ui->Start->click();
        if (f > start_at && phase == timing.in_frames + timing.dwell_frames - 1)
            dwell_verdicts.push_back(ui->KQ->text() + QLatin1Char(' ') + ui->status_check->text());
        if (f > start_at && phase == per_part - 1)
            gap_states.push_back(ui->KQ->text() + QLatin1Char(' ') + ui->status_check->text());
        if (f == stop_at)
            ui->Open_camera->click();
    };
    ui->Open_camera->click();  // runs the capture loop until the hook closes the camera

    EXPECT_EQ(ok_count + ng_count, 4);
    EXPECT_EQ(ui->Total_cnt->value(), 4);
    ASSERT_EQ(dwell_verdicts.size(), 4u);
    for (const QString &v : dwell_verdicts)
        EXPECT_TRUE(v == QStringLiteral("OK Checked !") || v == QStringLiteral("NG Checked !")) << v.toStdString();
    EXPECT_EQ(gap_states, std::vector<QString>(4, QStringLiteral("XX Empty SP")));
    EXPECT_EQ(stored_counters(), (ng_count ? "NG=" + std::to_string(ng_count) + "," : std::string())
                                     + (ok_count ? "OK=" + std::to_string(ok_count) : std::string()));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The presence rule and the holds in frames at their boundaries, on frames the capture loop
// reads and analyses itself: a dark line (the whole mask black, 4900 black pixels in the
// default start region) with, for a match, a white square in the check region that the master
// image shows.

namespace {

struct FramesCase {
    const char *name;
    Waits waits;
    int start_threshold;
    bool matching;     // the check region holds the master's mark
    const char *kq;    // after one frame with the part seen present (two fed the verdict channel)
    int ok, ng;
};

void PrintTo(const FramesCase &c, std::ostream *os)
{
    *os << c.name;
}

class CycleOnFramesTest : public StationTest, public ::testing::WithParamInterface<FramesCase>
{
};

TEST_P(CycleOnFramesTest, PresenceAndHoldsCountTheLoopsFrames)
{
    const FramesCase &c = GetParam();
    // The master: a white square with a black border, as teaching would cut it around the mark.
    cv::Mat master(24, 24, CV_8UC1, cv::Scalar(0));
    master(cv::Rect(2, 2, 20, 20)).setTo(255);
    ASSERT_TRUE(cv::imwrite("find.png", master));
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(0));
    if (c.matching)
        frame(cv::Rect(350, 180, 20, 20)).setTo(cv::Scalar::all(255));  // inside the default check region
    ui->is_teaching->setChecked(false);  // no teaching frame in the counted or searched pixels
    ui->wait_input->setValue(c.waits.input);
    ui->wait_ok->setValue(c.waits.ok);
    ui->wait_ng->setValue(c.waits.ng);
    ui->config_save->click();
    start_threshold = c.start_threshold;

    SimCamera camera{SimulatedLine(), SimCamera::Pacing::Driven};
    run_frames(camera, frame, 3, [&](int n) {
        if (n == 0) {
            invoke("main1");  // checking off: arms and clears the verdict channel
            click(ui->Start);
        }
        if (n == 1)
            invoke("update");  // counts frame 0's mask: frame 1 is the first fed as present
        if (n == 2)
            invoke("main1");
    });
    EXPECT_EQ(black_count, 4900);
    EXPECT_EQ(match_found, c.matching ? 1.0 : 0.0);
    EXPECT_EQ(ui->KQ->text(), QString::fromLatin1(c.kq));
    EXPECT_EQ(ok_count, c.ok);
    EXPECT_EQ(ng_count, c.ng);
}

const FramesCase frames_cases[] = {
    {"OneFrameHoldsJudgeOk", {59, 19, 19}, 100, true, "OK", 1, 0},
    {"OneFrameHoldsJudgeNg", {59, 19, 19}, 100, false, "NG", 0, 1},
    {"InputWaitOf60NeedsTwoPresentFrames", {60, 19, 19}, 100, true, "XX", 0, 0},
    {"OkHoldOf29IsTwoFrames", {59, 29, 19}, 100, true, "OK", 1, 0},
    {"OkHoldOf30IsThreeFrames", {59, 30, 19}, 100, true, "XX", 0, 0},
    {"NgHoldOf29IsTwoFrames", {59, 19, 29}, 100, false, "NG", 0, 1},
    {"NgHoldOf30IsThreeFrames", {59, 19, 30}, 100, false, "XX", 0, 0},
    {"BlackCountOneAboveThresholdPlus3000IsPresent", {59, 19, 19}, 1899, true, "OK", 1, 0},
    {"BlackCountOfThresholdPlus3000IsAbsent", {59, 19, 19}, 1900, true, "XX", 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Cycle, CycleOnFramesTest, ::testing::ValuesIn(frames_cases),
                         [](const ::testing::TestParamInfo<FramesCase> &info) { return std::string(info.param.name); });

} // namespace
