// The configuration values, their load at start-up and the commands that save them.
#include "station/mainwindow.h"
#include "core/station_state.h"
#include "core/master_file.h"
#include "station/config_values.h"
#include "ui_mainwindow.h"

#include <QAbstractSlider>
#include <QDoubleSpinBox>
#include <QFile>

int check_left, check_right, check_top, check_bottom;
int master_left, master_right, master_top, master_bottom;
int filter_loc1, filter_loc2, filter_hue1, filter_hue2;
int filter_sat1, filter_sat2, filter_val1, filter_val2;
int start_left, start_right, start_top, start_bottom, start_threshold;
int input_wait, ok_hold, ng_hold;

namespace {

// The module variables in the order of the configuration table, so the reader, the writer and
// the saving commands work on one table.
int *const config_variables[ConfigValueCount] = {
    &check_left, &check_right, &check_top, &check_bottom,
    &master_left, &master_right, &master_top, &master_bottom,
    &filter_loc1, &filter_loc2, &filter_hue1, &filter_hue2,
    &filter_sat1, &filter_sat2, &filter_val1, &filter_val2,
    &start_left, &start_right, &start_top, &start_bottom, &start_threshold,
    &input_wait, &ok_hold, &ng_hold,
};

// The widgets of the values set with a slider or a spin box, in file order, found by their
// objectNames once the form is built.
std::array<QAbstractSlider *, slider_values.size()> config_sliders;
std::array<QDoubleSpinBox *, spin_box_values.size()> config_spin_boxes;

void find_config_widgets(QWidget *window)
{
    for (size_t i = 0; i < slider_values.size(); ++i)
        config_sliders[i] = window->findChild<QAbstractSlider *>(QLatin1String(config_table[slider_values[i]].widget));
    for (size_t i = 0; i < spin_box_values.size(); ++i)
        config_spin_boxes[i] =
            window->findChild<QDoubleSpinBox *>(QLatin1String(config_table[spin_box_values[i]].widget));
}

void apply_config(const ConfigValues &values)
{
    for (int i = 0; i < ConfigValueCount; ++i)
        *config_variables[i] = values[i];
}

} // namespace

ConfigValues config_in_force()
{
    ConfigValues values{};
    for (int i = 0; i < ConfigValueCount; ++i)
        values[i] = *config_variables[i];
    return values;
}

void set_config_in_force(const ConfigValues &values)
{
    apply_config(values);
}

MaskLimits slider_limits_of(const QWidget &window)
{
    MaskLimits limits{};
    for (const int i : slider_values)
        mask_limit(limits, i) = window.findChild<QAbstractSlider *>(QLatin1String(config_table[i].widget))->value();
    return limits;
}

MaskLimits MainWindow::slider_limits() const
{
    MaskLimits limits{};
    for (size_t i = 0; i < slider_values.size(); ++i)
        mask_limit(limits, slider_values[i]) = config_sliders[i]->value();
    return limits;
}

void MainWindow::load_configuration()
{
    find_config_widgets(this);

    QFile file(QString::fromLatin1(master_file_name));
    if (file.open(QIODevice::ReadOnly)) {
        apply_config(read_master_text(file, default_config()));
        file.close();
    } else {
        apply_config(default_config());
        creat_data_txt();
    }

    // The widgets clamp what they show; the variables keep what was loaded. The spin boxes
    // first, then the sliders.
    for (size_t i = 0; i < spin_box_values.size(); ++i)
        config_spin_boxes[i]->setValue(*config_variables[spin_box_values[i]]);
    for (size_t i = 0; i < slider_values.size(); ++i)
        config_sliders[i]->setValue(*config_variables[slider_values[i]]);
}

void MainWindow::creat_data_txt()
{
    write_protected_file(QString::fromLatin1(master_file_name), format_master_text(config_in_force()));
}

void MainWindow::Save_filter()
{
    for (size_t i = 0; i < slider_values.size(); ++i)
        *config_variables[slider_values[i]] = config_sliders[i]->value();
    creat_data_txt();
}

void MainWindow::on_config_save_clicked()
{
    // The spin boxes hold floating values; the variables take them truncated toward zero.
    for (size_t i = 0; i < spin_box_values.size(); ++i)
        *config_variables[spin_box_values[i]] = static_cast<int>(config_spin_boxes[i]->value());
    creat_data_txt();
}

void MainWindow::creat_data(QString file_name, QString data_)
{
    write_protected_file(file_name + QStringLiteral(".txt"), data_);
}
