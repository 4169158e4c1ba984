/*
 * Turns the station's module variables and the form's widgets into values for a caller, and turns
 * a caller's requests into widget changes, clicks, mouse events and slot calls. The state itself
 * stays in the module variables and the form; a Station holds just a window pointer, so the window
 * has to outlive it. checkpoint() and restore() are a pair: a field added to one needs its
 * counterpart in the other, or it is lost on the way back. Widgets asked for by name pass through
 * widget_named(), which checks the name against the session lists first. Several members share
 * their name with a module variable, and there a leading :: selects the variable.
 */
#include "station/station.h"

#include "core/station_state.h"
#include "station/config_values.h"
#include "station/mainwindow.h"
#include "ui_mainwindow.h"

#include "core/master_file.h"

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTimer>

#include <memory>
#include <vector>

namespace {

// The widget of that name when it is one of `allowed`: a damaged session acts on nothing else
// (the exit button, say).
template <typename T, typename Names>
T *widget_named(const MainWindow &window, const Names &allowed, const QString &name)
{
    // The name is checked before the form is searched. The result is also nullptr when the widget
    // has another type than T or does not sit under centralwidget, so callers that take names from
    // outside test it.
    return is_one_of(allowed, name) ? window.form()->centralwidget->findChild<T *>(name) : nullptr;
}

// Milliseconds to the timer's next timeout, -1 when it is stopped.
int due_ms(const QTimer *timer)
{
    // The -1 for a missing or stopped timer is what resume_phase() takes as "leave it alone"; 0
    // means that the timeout is already due.
    return timer && timer->isActive() ? timer->remainingTime() : -1;
}

// A running timer started again so that its next timeout comes `due` ms from now and the ones
// after at its own interval, as before.
void resume_phase(QTimer *timer, int due)
{
    // A timer that is stopped now stays stopped, and a negative `due`, recorded from a stopped
    // timer, leaves a running one on its present phase.
    if (!timer || !timer->isActive() || due < 0)
        return;
    // Read before start(due), which overwrites the timer's interval. With an interval of 100 and
    // 30 ms due, the ticks come after about 30, 130 and 230 ms.
    const int interval = timer->interval();
    timer->start(due);
    // Held by the slot itself, so that it goes with the connection: once fired, or with the
    // timer when it never fires again (stopped by a caller that took it over).
    auto once = std::make_shared<QMetaObject::Connection>();
    // Connected after the station's slot: its tick runs first, then the interval comes back.
    *once = QObject::connect(timer, &QTimer::timeout, timer, [timer, interval, once] {
        // Disconnected on the first timeout, so the interval is put back once. Left connected, it
        // would restart the timer on each later tick as well.
        QObject::disconnect(*once);
        timer->setInterval(interval);
    });
}

} // namespace

ConfigValues Station::values() const
{
    return config_in_force();
}

MaskLimits Station::sliders() const
{
    return window_->slider_limits();
}

StationWidgets Station::widgets() const
{
    const Ui::MainWindow *ui = window_->form();
    StationWidgets w;
    w.show_teach = ui->is_teaching->isChecked();
    w.show_check = ui->ischeck->isChecked();
    w.filter = ui->radio_filter_2->isChecked();
    w.teach = teach_choice(ui->radio_mau->isChecked(), ui->radio_vung->isChecked(), ui->radio_start->isChecked());
    w.tab = ui->tabWidget->currentIndex();
    w.label_width = ui->label_2->width();
    w.label_height = ui->label_2->height();
    return w;
}

int Station::match_mode() const
{
    // Without the :: the name would mean this member function, not the module variable.
    return ::match_mode;
}

int Station::line_thickness() const
{
    return ::line_thickness;
}

Region Station::check_region() const
{
    return {check_left, check_top, check_right, check_bottom};
}

Region Station::master_region() const
{
    return {master_left, master_top, master_right, master_bottom};
}

Region Station::start_region() const
{
    return {start_left, start_top, start_right, start_bottom};
}

StationSignals Station::cycle_signals() const
{
    StationSignals s;
    s.cycle = station_cycle_state();
    // An exact comparison: a stored 0.999 reads as not matched.
    s.matched = match_found == 1.0;
    s.match = {match_x1, match_y1, match_x2, match_y2};
    s.black_count = ::black_count;
    s.ok_count = ok_count;
    s.ng_count = ng_count;
    s.camera_open = camera_open == 1;
    return s;
}

StationDrag Station::drag() const
{
    StationDrag d;
    d.active = drag_active;
    d.moved = drag_moved;
    d.x1 = drag_x1, d.y1 = drag_y1, d.x2 = drag_x2, d.y2 = drag_y2;
    d.bounds = {drag_x_min, drag_y_min, drag_x_max, drag_y_max};
    return d;
}

// Hands out a reference to the module's own picture, not a copy. Its content follows whatever the
// station does next, so a caller that needs these pixels later has to clone them. The picture
// getters below work the same way.
const cv::Mat &Station::camera_frame() const
{
    return ::camera_frame;
}

const cv::Mat &Station::hsv_frame() const
{
    return ::hsv_frame;
}

const QImage &Station::view_image() const
{
    return ::view_image;
}

const cv::Mat &Station::master_template() const
{
    return ::master_template;
}

const cv::Mat &Station::search_image() const
{
    return ::search_image;
}

const cv::Mat &Station::match_result() const
{
    return ::match_result;
}

StationCheckpoint Station::checkpoint() const
{
    const Ui::MainWindow *ui = window_->form();
    StationCheckpoint c;
    c.values = config_in_force();
    // The array position leads through slider_values to a row of config_table, and that row names
    // the widget. restore() walks the same list, so position i means the same slider both ways.
    // The pointer is used directly, so the form must hold a slider under each of these names.
    for (size_t i = 0; i < slider_values.size(); ++i)
        c.sliders[i] = slider(QLatin1String(config_table[slider_values[i]].widget))->value();
    for (size_t i = 0; i < spin_box_values.size(); ++i)
        c.spin_boxes[i] = spin_box(QLatin1String(config_table[spin_box_values[i]].widget))->value();
    c.show_teach = ui->is_teaching->isChecked();
    c.show_check = ui->ischeck->isChecked();
    c.filter = ui->radio_filter_2->isChecked();
    // The three buttons are kept separately instead of as one TeachChoice, so restore() can set
    // each one as it stood.
    c.teach_master = ui->radio_mau->isChecked();
    c.teach_check = ui->radio_vung->isChecked();
    c.teach_start = ui->radio_start->isChecked();
    c.tab = ui->tabWidget->currentIndex();
    c.label_width = ui->label_2->width();
    c.label_height = ui->label_2->height();
    c.match_mode = ::match_mode;

    c.cycle = station_cycle_state();
    c.black_pixels = black_pixels;
    c.white_pixels = white_pixels;
    c.black_count = ::black_count;

    c.match_found = match_found;
    c.match_x1 = match_x1, c.match_y1 = match_y1, c.match_x2 = match_x2, c.match_y2 = match_y2;

    c.drag_active = drag_active;
    c.drag_moved = drag_moved;
    c.press_x = press_x, c.press_y = press_y;
    c.drag_x1 = drag_x1, c.drag_y1 = drag_y1, c.drag_x2 = drag_x2, c.drag_y2 = drag_y2;
    c.drag_x_min = drag_x_min, c.drag_x_max = drag_x_max, c.drag_y_min = drag_y_min, c.drag_y_max = drag_y_max;

    c.ok_count = ok_count;
    c.ng_count = ng_count;
    // Kept as the raw number, while cycle_signals() reduces it to open or not.
    c.camera_open = camera_open;
    c.main1_due_ms = due_ms(::main1_timer);
    c.update_due_ms = due_ms(::update_timer);

    // When the file is absent or cannot be opened, master_png stays empty, and restore() then
    // removes the file.
    QFile master(QString::fromLatin1(master_image_file));
    if (master.open(QIODevice::ReadOnly))
        c.master_png = master.readAll();
    // A copy of its own: the next pass writes into the station's picture in place.
    c.view_image = ::view_image.copy();
    return c;
}

// The order matters. Widgets are set first, then the values in force, then the check switch
// through its slot, and after that the cycle variables, which overwrite what the slot left in
// them. The master file is in place before the template is read from it, and the timers are
// rephased last, so the time spent restoring does not eat into their remaining milliseconds.
void Station::restore(const StationCheckpoint &c)
{
    Ui::MainWindow *ui = window_->form();
    {
        // Nothing of the station listens to these widgets' signals; a recorder watching them
        // must not take the restore for the operator's doing.
        std::vector<std::unique_ptr<QSignalBlocker>> quiet;
        // Returns the widget it blocks, so the setter can be chained on the call. The blockers
        // live in `quiet`, and signals come back at the end of this block.
        const auto blocked = [&quiet](auto *widget) {
            quiet.push_back(std::make_unique<QSignalBlocker>(widget));
            return widget;
        };
        for (size_t i = 0; i < slider_values.size(); ++i)
            blocked(slider(QLatin1String(config_table[slider_values[i]].widget)))->setValue(c.sliders[i]);
        for (size_t i = 0; i < spin_box_values.size(); ++i)
            blocked(spin_box(QLatin1String(config_table[spin_box_values[i]].widget)))->setValue(c.spin_boxes[i]);
        blocked(ui->is_teaching)->setChecked(c.show_teach);
        blocked(ui->ischeck)->setChecked(c.show_check);
        blocked(ui->radio_filter_2)->setChecked(c.filter);
        // Radio buttons exclude each other: set one by one with the exclusion off, so that "none
        // chosen" comes back too.
        QAbstractButton *radios[3] = {ui->radio_mau, ui->radio_vung, ui->radio_start};
        const bool chosen[3] = {c.teach_master, c.teach_check, c.teach_start};
        for (QAbstractButton *radio : radios)
            blocked(radio)->setAutoExclusive(false);
        // Qt ignores setChecked(false) on the chosen button of an exclusive set, so the exclusion
        // may return only after all three states are in place.
        for (int i = 0; i < 3; ++i)
            radios[i]->setChecked(chosen[i]);
        for (QAbstractButton *radio : radios)
            radio->setAutoExclusive(true);
        // Blocked because a changed index runs on_mode_check_currentIndexChanged(), which writes
        // match_mode. An index the box does not have leaves the box as it is; the variable still
        // receives the checkpoint's number further down.
        blocked(ui->mode_check);
        if (c.match_mode >= 0 && c.match_mode < ui->mode_check->count())
            ui->mode_check->setCurrentIndex(c.match_mode);
    }
    // The tab's own slot only shows or hides the drag readouts.
    ui->tabWidget->setCurrentIndex(c.tab);
    // A checkpoint without a usable label size leaves the label at its present one.
    if (c.label_width > 0 && c.label_height > 0)
        ui->label_2->resize(c.label_width, c.label_height);
    ::match_mode = c.match_mode;

    set_config_in_force(c.values);
    // The slot is a toggle, so it runs only when the switch stands differently. A value other than
    // 0 or 1 skips it and is just stored below.
    if (check_on != c.cycle.check_on && (c.cycle.check_on == 0 || c.cycle.check_on == 1)) {
        // The check switch's own slot: its button's caption and colour, and Show_Check ticked
        // when it turns on (set back below as the checkpoint has it).
        QMetaObject::invokeMethod(window_, "on_Start_clicked", Qt::DirectConnection);
        // The blockers made above ended with their block, so this box needs a new one.
        QSignalBlocker quiet(ui->ischeck);
        ui->ischeck->setChecked(c.show_check);
    }
    check_on = c.cycle.check_on;
    part_in_raw = c.cycle.part_in_raw;
    verdict_armed = c.cycle.verdict_armed;
    for (int i = 0; i < 3; ++i) {
        debounce_state[i] = c.cycle.state[i];
        debounce_counts[i] = c.cycle.runs[i];
    }
    black_pixels = c.black_pixels;
    white_pixels = c.white_pixels;
    ::black_count = c.black_count;

    match_found = c.match_found;
    match_x1 = c.match_x1, match_y1 = c.match_y1, match_x2 = c.match_x2, match_y2 = c.match_y2;

    drag_active = c.drag_active;
    drag_moved = c.drag_moved;
    press_x = c.press_x, press_y = c.press_y;
    drag_x1 = c.drag_x1, drag_y1 = c.drag_y1, drag_x2 = c.drag_x2, drag_y2 = c.drag_y2;
    drag_x_min = c.drag_x_min, drag_x_max = c.drag_x_max, drag_y_min = c.drag_y_min, drag_y_max = c.drag_y_max;

    ok_count = c.ok_count;
    ng_count = c.ng_count;
    ui->OK_cnt->setValue(ok_count);
    ui->NG_cnt->setValue(ng_count);
    // Added as double, so large counts do not overflow an int: 2,000,000,000 and 1,000,000,000
    // give 3,000,000,000.
    ui->Total_cnt->setValue(double(ng_count) + ok_count);

    camera_open = c.camera_open;
    ui->Start->setEnabled(camera_open == 1);

    const QString master = QString::fromLatin1(master_image_file);
    if (c.master_png.isEmpty())
        QFile::remove(master);
    else
        replace_file(master, QIODevice::WriteOnly,
                     [&c](QIODevice &out) { return out.write(c.master_png) == c.master_png.size(); });
    // Called between writing the file and asking for the image again, so that the template comes
    // from the restored file. The view picture after it is brought to RGB888 if the checkpoint
    // holds another format.
    forget_master_image();
    ::master_template = master_image(master);
    ::view_image = c.view_image.format() == QImage::Format_RGB888 || c.view_image.isNull()
        ? c.view_image.copy()
        : c.view_image.convertToFormat(QImage::Format_RGB888);

    resume_phase(::main1_timer, c.main1_due_ms);
    resume_phase(::update_timer, c.update_due_ms);
}

void Station::open_camera()
{
    // click() runs the connected slot before it returns, so this call lasts as long as the capture
    // loop in that slot.
    window_->form()->Open_camera->click();
}

bool Station::click(const QString &name)
{
    QAbstractButton *b = button(name);
    if (b)
        b->click();
    // Tells whether the name was accepted, not whether the click had an effect: with Start
    // disabled, click() does nothing and the result is still true.
    return b;
}

bool Station::click_to(const QString &name, bool checked)
{
    QAbstractButton *box = check_box(name);
    // A click flips the box, so one that already stands at `checked` must be left alone.
    if (box && box->isChecked() != checked)
        box->click();
    return box;
}

bool Station::set_checked(const QString &name, bool checked)
{
    QAbstractButton *box = check_box(name);
    // Emits toggled() if the state changes, but not clicked(), unlike click_to().
    if (box)
        box->setChecked(checked);
    return box;
}

bool Station::choose(const QString &name, bool by_click)
{
    QAbstractButton *radio = radio_button(name);
    if (!radio)
        return false;
    if (!by_click)
        radio->setChecked(true);
    else if (!radio->isChecked())
        radio->click();
    return true;
}

bool Station::set_slider(const QString &name, int value)
{
    QAbstractSlider *s = slider(name);
    // Qt clamps the value to the slider's range, so the position reached can differ from the one
    // asked for while the result is true.
    if (s)
        s->setValue(value);
    return s;
}

bool Station::set_spin(const QString &name, double value)
{
    QDoubleSpinBox *s = spin_box(name);
    if (s)
        s->setValue(value);
    return s;
}

void Station::set_tab(int index)
{
    window_->form()->tabWidget->setCurrentIndex(index);
}

void Station::mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons,
                    Qt::KeyboardModifiers modifiers)
{
    // The window itself receives the event, so its local and window positions are the same point.
    // sendEvent() delivers it directly to the window, past any child widget at that place, and
    // returns after the handler has run, which lets the event live on the stack.
    const QPointF point(at);
    QMouseEvent event(type, point, point, window_->mapToGlobal(at), button, buttons, modifiers);
    QCoreApplication::sendEvent(window_, &event);
}

void Station::main1()
{
    // The slot is looked up by its name at run time: after a rename this line would still compile
    // but run nothing.
    QMetaObject::invokeMethod(window_, "main1", Qt::DirectConnection);
}

void Station::update()
{
    QMetaObject::invokeMethod(window_, "update", Qt::DirectConnection);
}

bool Station::tick()
{
    // True means that both slots were found and called; it says nothing about a verdict. If
    // main1() cannot be called, update() is not tried.
    return QMetaObject::invokeMethod(window_, "main1", Qt::DirectConnection)
        && QMetaObject::invokeMethod(window_, "update", Qt::DirectConnection);
}

QAbstractButton *Station::button(const QString &name) const
{
    return widget_named<QAbstractButton>(*window_, session_buttons, name);
}

QAbstractButton *Station::check_box(const QString &name) const
{
    // QAbstractButton is the common base of check boxes and radio buttons, so each name in the
    // list is found whichever of the two the form uses.
    return widget_named<QAbstractButton>(*window_, session_check_boxes, name);
}

QAbstractButton *Station::radio_button(const QString &name) const
{
    return widget_named<QAbstractButton>(*window_, session_radio_buttons, name);
}

QAbstractSlider *Station::slider(const QString &name) const
{
    return widget_named<QAbstractSlider>(*window_, session_sliders, name);
}

QDoubleSpinBox *Station::spin_box(const QString &name) const
{
    return widget_named<QDoubleSpinBox>(*window_, session_spin_boxes, name);
}

QTabWidget *Station::tabs() const
{
    return window_->form()->tabWidget;
}

QLabel *Station::picture_label() const
{
    return window_->form()->label_2;
}

QPoint Station::picture_origin() const
{
    const QLabel *label = window_->form()->label_2;
    // The result is in the coordinates mouse() takes: with the origin at (20, 50), picture point
    // (5, 7) is sent as (25, 57).
    return label->mapTo(label->window(), QPoint());
}

QTimer *Station::main1_timer()
{
    // Null until a MainWindow is constructed. The timer is a child of that window, so the pointer
    // is valid only as long as the window lives; the same holds for update_timer().
    return ::main1_timer;
}

QTimer *Station::update_timer()
{
    return ::update_timer;
}

QMediaPlayer *Station::prompt_player()
{
    return media_player;
}
