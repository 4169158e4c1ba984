// The verdict displays and the OK / NG counters on the window.
#include "station/mainwindow.h"
#include "core/station_state.h"
#include "core/counters.h"
#include "ui_mainwindow.h"

namespace {

// Shared by the idle and empty displays, so "XX" has the same colour in both.
const char amber[] = "color: rgb(189, 126, 0)";

} // namespace

// Each count is restored on its own: an entry whose text is empty leaves that counter and its box
// as they were, while the total is always recomputed from both.
void MainWindow::load_counters()
{
    const StoredCounters stored = read_counter_store();
    const QVariant &ok = stored.ok;
    if (!ok.toString().isEmpty()) {
        ok_count = stored_count(ok);
        ui->OK_cnt->setValue(ok_count);
    }
    const QVariant &ng = stored.ng;
    if (!ng.toString().isEmpty()) {
        ng_count = stored_count(ng);
        ui->NG_cnt->setValue(ng_count);
    }
    // The cast makes the addition run in double, so two very large counts cannot overflow an
    // integer sum.
    ui->Total_cnt->setValue(double(ng_count) + ok_count);
}

void MainWindow::count_ok_verdict()
{
    ok_count = plus_one(ok_count);
    ui->OK_cnt->setValue(ok_count);
    ui->Total_cnt->setValue(double(ng_count) + ok_count);
    // Passes the OK entry alone, as the NG count has not changed here.
    store_counters({{"OK", ok_count}});
}

void MainWindow::count_ng_verdict()
{
    ng_count = plus_one(ng_count);
    ui->NG_cnt->setValue(ng_count);
    ui->Total_cnt->setValue(double(ng_count) + ok_count);
    store_counters({{"NG", ng_count}});
}

// Both counters are zeroed before the total is computed, so it shows 0, and both entries go to the
// store in one call.
void MainWindow::on_RST_cnt_clicked()
{
    ok_count = 0;
    ng_count = 0;
    ui->OK_cnt->setValue(0);
    ui->NG_cnt->setValue(ng_count);
    ui->Total_cnt->setValue(double(ng_count) + ok_count);
    store_counters({{"OK", ok_count}, {"NG", ng_count}});
}

// Leaves the text in status_check alone, unlike show_empty_display().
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

// The KQ label keeps its previous text and colour while this status shows.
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

// Changes labels only; the count is raised separately by count_ng_verdict().
void MainWindow::show_ng_display()
{
    ui->KQ->setText(QStringLiteral("NG"));
    ui->KQ->setStyleSheet(QStringLiteral("color: rgb(255, 25, 25)"));
    ui->status_check->setText(QStringLiteral("Checked !"));
}
