/*
 * Drives the station's window in a test as an operator would, and prepares the files and footage
 * it works on. The fixture makes a window for each test, clicks its buttons, sends it mouse events
 * and feeds it a simulated camera whose frame hook also ends the run. Other helpers compute which
 * pixels the station reads, from the form and the global region variables. The rest write
 * configuration, master pictures, videos and image series, rendered from a simulated line with the
 * default settings.
 */
#include "support/station_fixture.h"

#include "core/master_file.h"
#include "core/search.h"
#include "station/audio.h"
#include "harness/headless.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMediaContent>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

void StationTest::SetUp()
{
    make_window();
}

void StationTest::TearDown()
{
    // The camera was handed over as a raw pointer, so it is withdrawn here, before the window goes
    // and before another test starts.
    use_camera(nullptr);
    window.reset();
}

void StationTest::make_window()
{
    window = std::make_unique<MainWindow>();
    // The form belongs to the window just made, so `ui` has to be fetched again whenever the
    // window is replaced.
    ui = window->form();
    take_over_timers();
    end_quietly_at_exit();
}

void StationTest::invoke(const char *slot)
{
    // The direct connection runs the slot before this returns. The lookup is by name at run time,
    // so a misspelt slot fails here and not in the compiler.
    ASSERT_TRUE(QMetaObject::invokeMethod(window.get(), slot, Qt::DirectConnection)) << slot;
}

void StationTest::tick()
{
    // The leading colons are needed: a plain tick would call this method again.
    ASSERT_TRUE(::tick(*window));
}

void StationTest::click(QAbstractButton *button)
{
    button->click();
}

void StationTest::drag_on_label(int x, int y, int x2, int y2)
{
    // Coordinates are relative to the label but the events go to the window, so the label's
    // position is added: with the label at (10, 20), point (5, 5) is sent as (15, 25).
    const QPoint origin = ui->label_2->pos();
    QMouseEvent press(QEvent::MouseButtonPress, origin + QPoint(x, y), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &press);
    QMouseEvent move(QEvent::MouseMove, origin + QPoint(x2, y2), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &move);
    QMouseEvent release(QEvent::MouseButtonRelease, origin + QPoint(x2, y2), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window.get(), &release);
}

void StationTest::run_frames(SimCamera &camera, long long frames, const std::function<void(long long)> &each)
{
    // The click that opens the camera does not return until it is closed, so the run has to be
    // ended from inside this hook. `each` is also called for the frame that closes the camera.
    // Checking isOpened keeps a later call from clicking the same button again and reopening it.
    camera.before_frame = [this, &camera, frames, each](long long n) {
        if (each)
            each(n);
        if (n >= frames && camera.isOpened())
            click(ui->Open_camera);
    };
    use_camera(&camera);
    window->show();
    click(ui->Open_camera);  // returns once the camera is closed
}

void StationTest::run_frames(SimCamera &camera, const cv::Mat &picture, int frames,
                             const std::function<void(int)> &step)
{
    // The picture is copied anew for each frame through a reference, so a step that draws into it
    // changes later frames.
    camera.alter_frame = [&picture](long long, cv::Mat &frame) { picture.copyTo(frame); };
    run_frames(camera, frames, [&step, frames](long long n) {
        // The closing call arrives with n equal to `frames` and is filtered out, so `step` sees
        // only numbers below it.
        if (n < frames)
            step(static_cast<int>(n));
    });
    ASSERT_EQ(camera_open, 0);
}

cv::Mat StationTest::read_pixels(cv::Size frame) const
{
    cv::Mat read(frame, CV_8UC1, cv::Scalar(0));
    const cv::Rect picture(cv::Point(), frame);
    // Empty or inverted rectangles mark nothing, and the bounds keep the casts to int in range.
    // Clipping is needed because OpenCV throws on a region outside the matrix: in a 640x480 frame,
    // (600, 400) to (700, 500) marks just the 40x80 pixels in the corner.
    const auto mark = [&](long long x0, long long y0, long long x1, long long y1) {
        if (x0 < x1 && y0 < y1 && x0 > -100000 && y0 > -100000 && x1 < 100000 && y1 < 100000)
            read(cv::Rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0)) & picture).setTo(255);
    };
    mark(0, 0, ui->label_2->width(), ui->label_2->height());
    // With the check on but no region that restricts the search, the whole picture counts as read.
    if (ui->ischeck->isChecked()) {
        if (restricts_search({check_left, check_top, check_right, check_bottom}))
            mark(check_left, check_top, check_right, check_bottom);
        else
            read.setTo(255);
    }
    if (drag_active == 0)
        mark(start_left, start_top, start_right, start_bottom);
    return read;
}

QImage StationTest::where_read(const QImage &picture) const
{
    QImage kept = picture.convertToFormat(QImage::Format_RGB888);
    const cv::Mat read = read_pixels(cv::Size(kept.width(), kept.height()));
    // Unread pixels all become the same grey, so two pictures that differ only there compare
    // equal.
    for (int y = 0; y < kept.height(); ++y)
        for (int x = 0; x < kept.width(); ++x)
            if (!read.at<uchar>(y, x))
                kept.setPixel(x, y, qRgb(128, 128, 128));
    return kept;
}

QString prompt_on_player()
{
    // Translates the player's medium back to the resource name of a known prompt; anything else
    // comes back as its own URL.
    const QUrl medium = media_player->media().request().url();
    for (const char *prompt : {"qrc:/new/prefix1/img/chaomungcmr1.mp3", "qrc:/new/prefix1/img/ok.mp3",
                               "qrc:/new/prefix1/img/canh_bao.mp3"})
        if (medium == prompt_medium(QString::fromLatin1(prompt)))
            return QString::fromLatin1(prompt);
    return medium.toString();
}

QByteArray read_file(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void write_file(const QString &path, const QByteArray &content)
{
    // Write permission is restored first, since teach_station leaves the master file read-only and
    // a second write could not open it otherwise.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(content);
}

MaskLimits default_mask_limits()
{
    const ConfigValues d = default_config();
    return {d[FilterLoc1], d[FilterLoc2], d[FilterHue1], d[FilterSat1], d[FilterVal1],
            d[FilterHue2], d[FilterSat2], d[FilterVal2]};
}

QImage line_mask_picture(const SimulatedLine &line, long long frame)
{
    cv::Mat bgr, filtered, hsv, mask;
    QImage picture;
    line.render(frame, bgr);
    make_mask(bgr, default_mask_limits(), filtered, hsv, mask, picture);
    return picture;
}

QRect default_master_region()
{
    const ConfigValues d = default_config();
    // QRect takes a width and a height, so the right and bottom values lie just outside: left 100
    // and right 300 give 200 columns, 100 to 299.
    return QRect(d[MasterLeft], d[MasterTop], d[MasterRight] - d[MasterLeft], d[MasterBottom] - d[MasterTop]);
}

QByteArray taught_master_png(const SimulatedLine &line, long long frame)
{
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    // The master is cut from the mask picture, not from the camera frame. A failed save gives
    // empty bytes, which save_taught_master_png takes as failure.
    if (!line_mask_picture(line, frame).copy(default_master_region()).save(&out, "PNG"))
        return QByteArray();
    return bytes;
}

bool save_taught_master_png(const SimulatedLine &line, long long frame, const QString &path)
{
    const QByteArray bytes = taught_master_png(line, frame);
    QFile file(path);
    // The order matters: without picture bytes the file is never opened, so an existing one is not
    // truncated.
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

void record_video(const QString &path, const SimulatedLine &line, long long frames, double fps, int quality,
                  const std::function<void(long long, cv::Mat &)> &frame_of)
{
    cv::VideoWriter writer(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG,
                           cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps,
                           cv::Size(SimulatedLine::width, SimulatedLine::height));
    ASSERT_TRUE(writer.isOpened());
    writer.set(cv::VIDEOWRITER_PROP_QUALITY, quality);
    cv::Mat frame;
    for (long long k = 0; k < frames; ++k) {
        // `frame_of` replaces the rendering altogether and must supply a frame of the writer's
        // size. The same matrix is reused, so it still holds the previous picture on entry.
        if (frame_of)
            frame_of(k, frame);
        else
            line.render(k, frame);
        writer.write(frame);
    }
}

void record_images(const QString &folder, const SimulatedLine &line, long long frames, long long first)
{
    ASSERT_TRUE(QDir().mkpath(folder));
    cv::Mat frame;
    for (long long k = 0; k < frames; ++k) {
        line.render(k, frame);
        // Numbers are padded to four digits: `first` 7 starts the series at frame_0007.png.
        const QString name = folder + QStringLiteral("/frame_%1.png").arg(first + k, 4, 10, QLatin1Char('0'));
        ASSERT_TRUE(cv::imwrite(QFile::encodeName(name).toStdString(), frame));
    }
}

void teach_station()
{
    write_file(QString::fromLatin1(master_file_name), format_master_text(default_config()).toUtf8());
    // Permissions are cut down only after the content is written; the other way round the write
    // would lift them again.
    QFile::setPermissions(QString::fromLatin1(master_file_name), QFileDevice::ReadOwner | QFileDevice::ReadUser
                                                                     | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ASSERT_TRUE(save_taught_master_png(SimulatedLine(), LineTiming().in_frames + 20));
}


void write_short_hold_configuration()
{
    ConfigValues values = default_config();
    // Just these three values leave the defaults. Called after teach_station, this replaces its
    // configuration and keeps the taught picture.
    values[InputWait] = 120;
    values[OkHold] = 50;
    values[NgHold] = 200;
    write_file(QLatin1String(master_file_name), format_master_text(values).toUtf8());
}
