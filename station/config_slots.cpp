// The configuration values, their load at start-up and the commands that save them.
#include "station/mainwindow.h"
#include "core/station_state.h"
#include "core/master_file.h"
#include "ui_mainwindow.h"

#include <QFile>

int check_left, check_right, check_top, check_bottom;
int master_left, master_right, master_top, master_bottom;
int filter_loc1, filter_loc2, filter_hue1, filter_hue2;
int filter_sat1, filter_sat2, filter_val1, filter_val2;
int start_left, start_right, start_top, start_bottom, start_threshold;
int input_wait, ok_hold, ng_hold;

namespace {

// The module variables in file order, so the reader and writer work on one table.
int *const config_variables[ConfigValueCount] = {
    &check_left, &check_right, &check_top, &check_bottom,
    &master_left, &master_right, &master_top, &master_bottom,
    &filter_loc1, &filter_loc2, &filter_hue1, &filter_hue2,
    &filter_sat1, &filter_sat2, &filter_val1, &filter_val2,
    &start_left, &start_right, &start_top, &start_bottom, &start_threshold,
    &input_wait, &ok_hold, &ng_hold,
};

ConfigValues current_config()
{
    ConfigValues values{};
    for (int i = 0; i < ConfigValueCount; ++i)
        values[i] = *config_variables[i];
    return values;
}

void apply_config(const ConfigValues &values)
{
    for (int i = 0; i < ConfigValueCount; ++i)
        *config_variables[i] = values[i];
}

} // namespace

void MainWindow::load_configuration()
{
    QFile file(QString::fromLatin1(master_file_name));
    if (file.open(QIODevice::ReadOnly)) {
        apply_config(read_master_text(file, default_config()));
        file.close();
    } else {
        apply_config(default_config());
        creat_data_txt();
    }

    // The widgets clamp what they show; the variables keep what was loaded.
    ui->wait_input->setValue(input_wait);
    ui->wait_ok->setValue(ok_hold);
    ui->wait_ng->setValue(ng_hold);
    ui->loc1->setValue(filter_loc1);
    ui->loc2->setValue(filter_loc2);
    ui->HUE1->setValue(filter_hue1);
    ui->HUE2->setValue(filter_hue2);
    ui->SAT1->setValue(filter_sat1);
    ui->SAT2->setValue(filter_sat2);
    ui->VAL1->setValue(filter_val1);
    ui->VAL2->setValue(filter_val2);
}

void MainWindow::creat_data_txt()
{
    write_protected_file(QString::fromLatin1(master_file_name), format_master_text(current_config()));
}

void MainWindow::Save_filter()
{
    filter_loc1 = ui->loc1->value();
    filter_loc2 = ui->loc2->value();
    filter_hue1 = ui->HUE1->value();
    filter_hue2 = ui->HUE2->value();
    filter_sat1 = ui->SAT1->value();
    filter_sat2 = ui->SAT2->value();
    filter_val1 = ui->VAL1->value();
    filter_val2 = ui->VAL2->value();
    creat_data_txt();
}

void MainWindow::on_config_save_clicked()
{
    // The spin boxes hold floating values; the variables take them truncated toward zero.
    input_wait = static_cast<int>(ui->wait_input->value());
    ok_hold = static_cast<int>(ui->wait_ok->value());
    ng_hold = static_cast<int>(ui->wait_ng->value());
    creat_data_txt();
}

void MainWindow::creat_data(QString file_name, QString data_)
{
    write_protected_file(file_name + QStringLiteral(".txt"), data_);
}
