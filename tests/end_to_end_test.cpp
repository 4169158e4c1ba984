// The station on the simulated line: an operator teaches the three regions on the live picture,
// starts checking and lets a run of parts pass; every part is judged once, as the line made it.
#include "support/station_fixture.h"

#include <QMediaContent>
#include <QMediaPlayer>
#include <QSettings>

#include <vector>

namespace {

const QString ok_prompt = QStringLiteral("qrc:/new/prefix1/img/ok.mp3");
const QString ng_prompt = QStringLiteral("qrc:/new/prefix1/img/canh_bao.mp3");


} // namespace

TEST_F(StationTest, TaughtStationJudgesEveryPartOfTheLineOnce)
{
    // The first part is the OK one the operator teaches on; the six after it are checked.
    const std::vector<bool> parts = {true, true, true, false, true, true, false};
    SimCamera camera(SimulatedLine(parts), SimCamera::Pacing::Driven);
    const LineTiming timing = camera.line().timing();
    const long long per_part = timing.frames_per_part();
    const long long at_rest = timing.in_frames + timing.dwell_frames / 2;
    const long long dwell_end = timing.in_frames + timing.dwell_frames;
    const long long empty_belt = dwell_end + timing.out_frames + timing.gap_frames / 2;
    const long long last = per_part * static_cast<long long>(parts.size());

    struct Seen {
        QString verdict, status, prompt;
        int ok_shown, ng_shown, total_shown;
    };
    std::vector<Seen> while_dwelling, while_empty;
    int start_black_while_teaching = -1;
    auto look = [&] {
        return Seen{ui->KQ->text(), ui->status_check->text(), prompt_on_player(),
                    static_cast<int>(ui->OK_cnt->value()), static_cast<int>(ui->NG_cnt->value()),
                    static_cast<int>(ui->Total_cnt->value())};
    };

    // Each step waits for at least one 100 ms tick after the drag, as Capture_pic takes the
    // rectangle that update() last normalised.
    camera.before_frame = [&](long long frame) {
        if (frame % 3 == 0)
            tick();
        const long long part = frame / per_part, phase = frame % per_part;
        if (part == 0) {
            if (phase == at_rest) {
                ui->radio_mau->click();
                drag_on_label(380, 185, 440, 262);  // around the mark, top-left to bottom-right
            } else if (phase == at_rest + 4) {
                ui->Capture_pic->click();
            } else if (phase == at_rest + 8) {
                ui->radio_vung->click();
                drag_on_label(300, 141, 470, 300);
            } else if (phase == at_rest + 12) {
                ui->Capture_pic->click();
            } else if (phase == empty_belt) {
                ui->radio_start->click();  // the start region's black count with no part there
                drag_on_label(30, 30, 100, 100);
            } else if (phase == empty_belt + 4) {
                start_black_while_teaching = black_count;
                ui->Capture_pic->click();
                ui->is_teaching->click();  // no teaching frame in the checked picture
                ui->Start->click();
            }
        } else if (phase == dwell_end - 3) {
            while_dwelling.push_back(look());
        } else if (phase == empty_belt) {
            while_empty.push_back(look());
        }
        if (frame == last)
            ui->Open_camera->click();
    };
    use_camera(&camera);
    window->show();
    ui->Open_camera->click();  // runs the line until the hook closes the camera

    EXPECT_EQ(master_left, 380);
    EXPECT_EQ(master_bottom, 262);
    EXPECT_EQ(check_left, 300);
    EXPECT_EQ(check_right, 470);
    EXPECT_EQ(start_right, 100);
    EXPECT_EQ(start_threshold, start_black_while_teaching);
    EXPECT_LT(start_threshold, 50);  // the bare belt is white

    ASSERT_EQ(while_dwelling.size(), parts.size() - 1);
    ASSERT_EQ(while_empty.size(), parts.size() - 1);
    int ok = 0, ng = 0;
    for (size_t p = 1; p < parts.size(); ++p) {
        SCOPED_TRACE(testing::Message() << "part " << p << (parts[p] ? " (OK)" : " (NG)"));
        (parts[p] ? ok : ng) += 1;
        const Seen &d = while_dwelling[p - 1];
        EXPECT_EQ(d.verdict, parts[p] ? QStringLiteral("OK") : QStringLiteral("NG"));
        EXPECT_EQ(d.status, QStringLiteral("Checked !"));
        EXPECT_EQ(d.prompt, parts[p] ? ok_prompt : ng_prompt);
        EXPECT_EQ(d.ok_shown, ok);
        EXPECT_EQ(d.ng_shown, ng);
        EXPECT_EQ(d.total_shown, ok + ng);
        // Gone: re-armed, nothing counted twice.
        const Seen &e = while_empty[p - 1];
        EXPECT_EQ(e.verdict, QStringLiteral("XX"));
        EXPECT_EQ(e.status, QStringLiteral("Empty SP"));
        EXPECT_EQ(e.ok_shown, ok);
        EXPECT_EQ(e.ng_shown, ng);
    }
    EXPECT_EQ(ok_count, 4);
    EXPECT_EQ(ng_count, 2);
    QSettings store(QStringLiteral("settingName"), QString());
    EXPECT_EQ(store.value(QStringLiteral("OK")).toInt(), 4);
    EXPECT_EQ(store.value(QStringLiteral("NG")).toInt(), 2);
}
