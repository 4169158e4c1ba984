#pragma once

#include <QImage>
#include <QMainWindow>
#include <QString>

namespace cv { class Mat; }

QT_BEGIN_NAMESPACE
namespace Ui { class MainWindow; }
class QListWidgetItem;
class QMouseEvent;
QT_END_NAMESPACE

// The station's one window. Its slots hold the station's procedures; the state they share is
// the module state of app/station_state.h. The slot bodies live in the folder of the subsystem
// they belong to (app/, config/, vision/, inspection/).
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    MainWindow(QWidget *parent = nullptr);
    ~MainWindow();

    // The form, for the tools and tests that drive the window as an operator would.
    Ui::MainWindow *form() const { return ui; }

private slots:
    void on_pushButton_clicked();
    void main1();
    void update();
    void play_mp3(QString mp3);
    void delay(int millisecondsWait);
    void on_pushButton_2_clicked();
    void listWidgetdoubleclick(QListWidgetItem *item);
    void on_pushButton_3_clicked();
    void on_pushButton_4_clicked();
    void on_Open_camera_clicked();
    void on_Capture_pic_clicked();
    void creat_data(QString file_name, QString data_);
    void creat_data_txt();
    void on_mode_check_currentIndexChanged(int index);
    void Save_filter();
    void on_Start_clicked();
    void on_RST_cnt_clicked();
    void on_config_save_clicked();
    void on_Unlock_clicked();
    void on_tabWidget_currentChanged(int index);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    // Steps that read the form; the pure work behind them takes its inputs as arguments.
    void load_configuration();
    void load_counters();
    void threshold_frame();
    void capture_pass();
    void draw_teaching_rectangle(cv::Mat &picture);
    void check_step(const cv::Mat &picture);
    void match_master();
    void show_picture(const QImage &picture);
    void run_capture_loop();
    void show_idle_display();
    void show_empty_display();
    void show_checking_text();
    void show_ok_display();
    void show_ng_display();
    void count_ok_verdict();
    void count_ng_verdict();
    void play_prompt(const QString &url);
    void stop_prompt();

    Ui::MainWindow *ui;
};
