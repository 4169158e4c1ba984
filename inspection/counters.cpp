// The verdict displays and the OK / NG counters with their store, which survives restarts.
#include "app/mainwindow.h"
#include "app/station_state.h"
#include "ui_mainwindow.h"

#include <QSettings>

#include <climits>
#include <initializer_list>
#include <utility>

int ok_count, ng_count;

namespace {

const char amber[] = "color: rgb(189, 126, 0)";

// The store: organisation "settingName", no application name, native format, user scope.
// One store object per load, count or reset, synced before the call returns, so a count is
// on disk the moment it is shown.
const QString store_organisation = QStringLiteral("settingName");

// Set while a write of the store has failed and not been made good: a count writes only its
// own key, so without this the other counter would stay behind on disk after the store comes
// back, and a restart would lose the counts it took while the store could not be written.
bool store_behind = false;

void store_counters(std::initializer_list<std::pair<const char *, int>> keys)
{
    QSettings store(store_organisation, QString());
    if (store_behind) {
        store.setValue(QStringLiteral("OK"), ok_count);
        store.setValue(QStringLiteral("NG"), ng_count);
    }
    for (const auto &key : keys)
        store.setValue(QString::fromLatin1(key.first), key.second);
    store.sync();
    store_behind = store.status() != QSettings::NoError;
}

// A stored value as a counter: anything that is not an int, including a number beyond the
// int range (QVariant::toInt would silently wrap it), loads as 0.
int stored_count(const QVariant &value)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok || number < INT_MIN || number > INT_MAX)
        return 0;
    return static_cast<int>(number);
}

// One more verdict. Wraps like the int it is instead of overflowing into undefined behaviour.
int plus_one(int count)
{
    return static_cast<int>(static_cast<unsigned int>(count) + 1u);
}

} // namespace

void MainWindow::load_counters()
{
    QSettings store(store_organisation, QString());
    const QVariant ok = store.value(QStringLiteral("OK"));
    if (!ok.toString().isEmpty()) {
        ok_count = stored_count(ok);
        ui->OK_cnt->setValue(ok_count);
    }
    const QVariant ng = store.value(QStringLiteral("NG"));
    if (!ng.toString().isEmpty()) {
        ng_count = stored_count(ng);
        ui->NG_cnt->setValue(ng_count);
    }
    ui->Total_cnt->setValue(double(ng_count) + ok_count);
}

void MainWindow::count_ok_verdict()
{
    ok_count = plus_one(ok_count);
    ui->OK_cnt->setValue(ok_count);
    ui->Total_cnt->setValue(double(ng_count) + ok_count);
    store_counters({{"OK", ok_count}});
}

void MainWindow::count_ng_verdict()
{
    ng_count = plus_one(ng_count);
    ui->NG_cnt->setValue(ng_count);
    ui->Total_cnt->setValue(double(ng_count) + ok_count);
    store_counters({{"NG", ng_count}});
}

void MainWindow::on_RST_cnt_clicked()
{
    ok_count = 0;
    ng_count = 0;
    ui->OK_cnt->setValue(0);
    ui->NG_cnt->setValue(ng_count);
    ui->Total_cnt->setValue(double(ng_count) + ok_count);
    store_counters({{"OK", ok_count}, {"NG", ng_count}});
}

void MainWindow::show_idle_display()
{
    ui->KQ->setText(QStringLiteral("XX"));
    ui->KQ->setStyleSheet(QString::fromLatin1(amber));
}

void MainWindow::show_empty_display()
{
    ui->status_check->setText(QStringLiteral("Empty SP"));
    ui->KQ->setText(QStringLiteral("XX"));
    ui->KQ->setStyleSheet(QString::fromLatin1(amber));
}

void MainWindow::show_checking_text()
{
    ui->status_check->setText(QStringLiteral("Checking..."));
}

void MainWindow::show_ok_display()
{
    ui->KQ->setText(QStringLiteral("OK"));
    ui->KQ->setStyleSheet(QStringLiteral("color: rgb(25, 155, 25)"));
    ui->status_check->setText(QStringLiteral("Checked !"));
}

void MainWindow::show_ng_display()
{
    ui->KQ->setText(QStringLiteral("NG"));
    ui->KQ->setStyleSheet(QStringLiteral("color: rgb(255, 25, 25)"));
    ui->status_check->setText(QStringLiteral("Checked !"));
}
