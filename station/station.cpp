#include "station/station.h"

#include "core/station_state.h"
#include "station/config_values.h"
#include "station/mainwindow.h"
#include "ui_mainwindow.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMouseEvent>

namespace {

// The widget of that name when it is one of `allowed`: a damaged session acts on nothing else
// (the exit button, say).
template <typename T, typename Names>
T *widget_named(const MainWindow &window, const Names &allowed, const QString &name)
{
    return is_one_of(allowed, name) ? window.form()->centralwidget->findChild<T *>(name) : nullptr;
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

void Station::open_camera()
{
    window_->form()->Open_camera->click();
}

bool Station::click(const QString &name)
{
    QAbstractButton *b = button(name);
    if (b)
        b->click();
    return b;
}

bool Station::click_to(const QString &name, bool checked)
{
    QAbstractButton *box = check_box(name);
    if (box && box->isChecked() != checked)
        box->click();
    return box;
}

bool Station::set_checked(const QString &name, bool checked)
{
    QAbstractButton *box = check_box(name);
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
    const QPointF point(at);
    QMouseEvent event(type, point, point, window_->mapToGlobal(at), button, buttons, modifiers);
    QCoreApplication::sendEvent(window_, &event);
}

void Station::main1()
{
    QMetaObject::invokeMethod(window_, "main1", Qt::DirectConnection);
}

void Station::update()
{
    QMetaObject::invokeMethod(window_, "update", Qt::DirectConnection);
}

bool Station::tick()
{
    return QMetaObject::invokeMethod(window_, "main1", Qt::DirectConnection)
        && QMetaObject::invokeMethod(window_, "update", Qt::DirectConnection);
}

QAbstractButton *Station::button(const QString &name) const
{
    return widget_named<QAbstractButton>(*window_, session_buttons, name);
}

QAbstractButton *Station::check_box(const QString &name) const
{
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
    return label->mapTo(label->window(), QPoint());
}

QTimer *Station::main1_timer()
{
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
