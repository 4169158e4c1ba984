// The door the tools go through: the names sessions carry reach the form's own widgets, any
// other name is refused, and what the door reads follows what the operator's actions did.
#include "support/station_fixture.h"

#include "station/station.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QDoubleSpinBox>

namespace {

// Checks a Station built over the fixture's window: a lookup must return the very widget object
// the form holds, and a call naming a widget of another kind must return false or null. The first
// test only looks widgets up, the second tries refused calls and then reads the form for changes,
// and the third counts clicks while it drives a box and a radio button. Each test builds its own
// door, while ui gives the direct view of the form that its answers are compared with.
class StationDoorTest : public StationTest
{
};

TEST_F(StationDoorTest, EachNameASessionCarriesReachesThatWidgetOfTheForm)
{
    const Station door(*window);
    // Both columns are plain QObject pointers so that buttons, boxes, radio buttons, sliders and
    // spin boxes fit one table. The comparison is by identity, so a lookalike widget would not
    // pass.
    const struct {
        QObject *reached;
        QObject *widget;
    } cases[] = {
        {door.button(QLatin1String(widget_name::start)), ui->Start},
        {door.button(QLatin1String(widget_name::reset_counters)), ui->RST_cnt},
        {door.button(QLatin1String(widget_name::capture)), ui->Capture_pic},
        {door.button(QLatin1String(widget_name::config_save)), ui->config_save},
        {door.button(QLatin1String(widget_name::unlock)), ui->Unlock},
        {door.check_box(QLatin1String(widget_name::filter)), ui->radio_filter_2},
        {door.check_box(QLatin1String(widget_name::show_teach)), ui->is_teaching},
        {door.check_box(QLatin1String(widget_name::show_check)), ui->ischeck},
        {door.radio_button(QLatin1String(widget_name::teach_master)), ui->radio_mau},
        {door.radio_button(QLatin1String(widget_name::teach_check)), ui->radio_vung},
        {door.radio_button(QLatin1String(widget_name::teach_start)), ui->radio_start},
        {door.slider(QStringLiteral("loc1")), ui->loc1},
        {door.slider(QStringLiteral("VAL2")), ui->VAL2},
        {door.spin_box(QStringLiteral("wait_input")), ui->wait_input},
        {door.spin_box(QStringLiteral("wait_ng")), ui->wait_ng},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.reached, c.widget) << c.widget->objectName().toStdString();
    // The table above pins two sliders by identity; here the whole list is walked, asking only
    // that each name is found.
    for (const char *name : session_sliders)
        EXPECT_NE(door.slider(QLatin1String(name)), nullptr) << name;
    for (const char *name : session_spin_boxes)
        EXPECT_NE(door.spin_box(QLatin1String(name)), nullptr) << name;
}

TEST_F(StationDoorTest, NamesOutsideTheSessionsListsAreRefusedAndNothingIsActedOn)
{
    Station door(*window);
    // Taken before the refused calls, so the later check holds whatever value the slider starts
    // with.
    const int loc1 = ui->loc1->value();
    // The exit button would end this process with status 1; the camera has its own action.
    EXPECT_FALSE(door.click(QStringLiteral("pushButton_3")));
    EXPECT_FALSE(door.click(QLatin1String(widget_name::open_camera)));
    // From here the names belong to widgets of another kind than the call wants: loc1 is a slider,
    // wait_input a spin box, teach_master a radio button and show_teach a check box.
    EXPECT_FALSE(door.click(QStringLiteral("loc1")));
    EXPECT_FALSE(door.set_spin(QStringLiteral("loc1"), 5));
    EXPECT_FALSE(door.set_slider(QStringLiteral("wait_input"), 5));
    EXPECT_FALSE(door.set_checked(QLatin1String(widget_name::teach_master), true));
    EXPECT_FALSE(door.choose(QLatin1String(widget_name::show_teach)));
    EXPECT_EQ(ui->loc1->value(), loc1);
    EXPECT_FALSE(ui->radio_mau->isChecked());
    EXPECT_EQ(door.check_box(QLatin1String(widget_name::teach_master)), nullptr);
    EXPECT_EQ(door.slider(QStringLiteral("wait_ok")), nullptr);
}

TEST_F(StationDoorTest, ClickingToAStateClicksOnlyWhenTheBoxStandsOtherwise)
{
    Station door(*window);
    ASSERT_TRUE(ui->is_teaching->isChecked());  // as the station starts
    int clicks = 0;
    // Qt emits clicked for a click but not for setChecked, so this tells a real click from a state
    // merely set.
    QObject::connect(ui->is_teaching, &QAbstractButton::clicked, [&clicks] { ++clicks; });
    // The first pass finds the box checked and clicks it off; the second finds it off and must
    // still return true without clicking, which leaves clicks at 1.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(door.click_to(QLatin1String(widget_name::show_teach), false));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(door.widgets().show_teach);

    // Choosing the button that is already chosen must succeed as well.
    ASSERT_TRUE(door.choose(QLatin1String(widget_name::teach_start), true));
    ASSERT_TRUE(door.choose(QLatin1String(widget_name::teach_start), true));
    EXPECT_TRUE(ui->radio_start->isChecked());
    EXPECT_EQ(door.widgets().teach, TeachChoice::StartRegion);
}

} // namespace
