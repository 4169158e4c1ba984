// The compiled-in sounds and pictures: what the collection holds, in which form, that it is
// there before main() runs, and how the two pictures appear on the Help page.
#include "support/station_fixture.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QResource>
#include <QTabWidget>
#include <gmock/gmock.h>

#include <cstdlib>

// Nothing in this file calls Q_INIT_RESOURCE: the collection registers itself during static
// initialisation of the executable.

namespace {

const QString folder = QStringLiteral(":/new/prefix1/img/");

quint32 le(const QByteArray &b, int at, int bytes)
{
    quint32 v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<quint8>(b.at(at + i));
    return v;
}

quint32 be32(const QByteArray &b, int at)
{
    return (quint32(quint8(b.at(at))) << 24) | (quint32(quint8(b.at(at + 1))) << 16)
        | (quint32(quint8(b.at(at + 2))) << 8) | quint32(quint8(b.at(at + 3)));
}

TEST(Resources, CollectionIsRegisteredBeforeMain)
{
    EXPECT_TRUE(QFile(QStringLiteral(":/new/prefix1/img/ok.mp3")).exists());
    const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
    EXPECT_THAT(std::vector<QString>(names.begin(), names.end()),
                ::testing::UnorderedElementsAre("chaomungcmr1.mp3", "ok.mp3", "canh_bao.mp3", "QX4.bmp", "LOGO1.png",
                                                "chaomungcmr.mp3", "ng.mp3", "ng2.mp3"));
    // Paths are case-sensitive.
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/new/prefix1/img/OK.mp3")));
    EXPECT_FALSE(QFile::exists(QStringLiteral(":/new/prefix1/IMG/ok.mp3")));
}

// The first MPEG audio frame after an optional ID3v2 tag, as the media back end meets it.
struct Mp3Form {
    int id3_major;     // 0 when the file carries no ID3v2 tag
    int mpeg_version;  // 1 or 2
    int layer;
    int sample_rate;
    bool mono;         // otherwise joint stereo
    int bitrate_kbps;  // of a constant-bit-rate file; 0 for variable
};

Mp3Form read_mp3_form(const QByteArray &data)
{
    Mp3Form f{};
    int at = 0;
    if (data.startsWith("ID3")) {
        f.id3_major = quint8(data.at(3));
        const int tag = (int(data.at(6)) << 21) | (int(data.at(7)) << 14) | (int(data.at(8)) << 7) | int(data.at(9));
        at = 10 + tag;
    }
    const quint32 h = be32(data, at);
    if ((h >> 21) != 0x7FF)
        return Mp3Form{-1, -1, -1, -1, false, -1};
    const int version_bits = (h >> 19) & 3;   // 3 MPEG-1, 2 MPEG-2
    const int layer_bits = (h >> 17) & 3;     // 1 layer III
    const int rate_index = (h >> 10) & 3;
    const int bitrate_index = (h >> 12) & 15;
    const int mode = (h >> 6) & 3;            // 1 joint stereo, 3 mono
    f.mpeg_version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 0;
    f.layer = 4 - layer_bits;
    static const int rates1[] = {44100, 48000, 32000, 0}, rates2[] = {22050, 24000, 16000, 0};
    f.sample_rate = f.mpeg_version == 1 ? rates1[rate_index] : rates2[rate_index];
    f.mono = mode == 3;
    // LAME writes a "Xing" frame first in a variable-bit-rate file and an "Info" frame in a
    // constant one; the side information before it depends on version and channels.
    const int side = f.mpeg_version == 1 ? (f.mono ? 17 : 32) : (f.mono ? 9 : 17);
    const QByteArray marker = data.mid(at + 4 + side, 4);
    static const int kbps1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int kbps2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    f.bitrate_kbps = marker == "Xing" ? 0 : (f.mpeg_version == 1 ? kbps1 : kbps2)[bitrate_index];
    return f;
}

TEST(Resources, SoundsAreMp3OfTheirForm)
{
    struct Case {
        const char *name;
        Mp3Form form;
    };
    const Case cases[] = {
        {"chaomungcmr1.mp3", {3, 2, 3, 16000, true, 0}},
        {"ok.mp3", {0, 2, 3, 24000, true, 32}},
        {"canh_bao.mp3", {3, 1, 3, 44100, false, 128}},
        {"chaomungcmr.mp3", {3, 2, 3, 16000, true, 0}},
        {"ng.mp3", {3, 2, 3, 16000, true, 0}},
        {"ng2.mp3", {0, 2, 3, 24000, true, 32}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray data = read_file(folder + QLatin1String(c.name));
        ASSERT_GT(data.size(), 1000);
        const Mp3Form got = read_mp3_form(data);
        EXPECT_EQ(got.id3_major, c.form.id3_major);
        EXPECT_EQ(got.mpeg_version, c.form.mpeg_version);
        EXPECT_EQ(got.layer, c.form.layer);
        EXPECT_EQ(got.sample_rate, c.form.sample_rate);
        EXPECT_EQ(got.mono, c.form.mono);
        EXPECT_EQ(got.bitrate_kbps, c.form.bitrate_kbps);
        // Stored as they are: compression gains nothing on MP3 data.
        EXPECT_EQ(QResource(folder + QLatin1String(c.name)).compressionAlgorithm(), QResource::NoCompression);
    }
}

TEST(Resources, ProductPictureIsAnUncompressed24BitBitmap)
{
    const QString path = folder + QStringLiteral("QX4.bmp");
    const QByteArray data = read_file(path);
    ASSERT_GE(data.size(), 54);
    EXPECT_TRUE(data.startsWith("BM"));
    EXPECT_EQ(le(data, 2, 4), quint32(data.size()));
    EXPECT_EQ(le(data, 18, 4), 731u);   // width
    EXPECT_EQ(le(data, 22, 4), 694u);   // height, bottom-up
    EXPECT_EQ(le(data, 28, 2), 24u);    // bits per pixel
    EXPECT_EQ(le(data, 30, 4), 0u);     // BI_RGB: no compression of its own
    EXPECT_EQ(data.size(), 54 + ((731 * 3 + 3) / 4 * 4) * 694);
    EXPECT_EQ(QImage(path).size(), QSize(731, 694));
    // Only the bitmap is kept compressed inside the program, with zlib.
    const QResource stored(path);
    EXPECT_EQ(stored.compressionAlgorithm(), QResource::ZlibCompression);
    EXPECT_LT(stored.size(), stored.uncompressedSize());
    EXPECT_EQ(stored.uncompressedSize(), data.size());
}

TEST(Resources, LogoIsA50By50RgbPng)
{
    const QString path = folder + QStringLiteral("LOGO1.png");
    const QByteArray data = read_file(path);
    ASSERT_GE(data.size(), 33);
    EXPECT_TRUE(data.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(data.mid(12, 4), QByteArray("IHDR"));
    EXPECT_EQ(be32(data, 16), 50u);
    EXPECT_EQ(be32(data, 20), 50u);
    EXPECT_EQ(quint8(data.at(24)), 8);  // bits per sample
    EXPECT_EQ(quint8(data.at(25)), 2);  // colour type RGB, no alpha, no palette
    EXPECT_EQ(QResource(path).compressionAlgorithm(), QResource::NoCompression);
}

// Mean absolute difference per channel between two equally sized pictures.
double mean_difference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int c = 0; c < x.width(); ++c) {
            const QRgb p = x.pixel(c, r), q = y.pixel(c, r);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

// The Help page shows the whole product picture reduced into label_3, aspect kept, and the logo
// at its own size over the picture's top centre.
TEST_F(StationTest, HelpPageShowsThePictureFittedAndTheLogoOverIt)
{
    window->show();
    ui->tabWidget->setCurrentIndex(3);
    QCoreApplication::processEvents();
    const QImage page = ui->tab_5->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(page.size(), ui->tab_5->size());
    const QRgb background = page.pixel(5, 5);
    EXPECT_EQ(QColor(background), QColor(213, 213, 213));

    const QImage product(folder + QStringLiteral("QX4.bmp"));
    const QImage logo(folder + QStringLiteral("LOGO1.png"));
    const QRect label = ui->label_3->geometry();
    ASSERT_EQ(label, QRect(260, 60, 231, 211));

    // Fitted: 731 x 694 into 231 x 211 keeps the full height, centred across.
    const QSize fitted = product.size().scaled(label.size(), Qt::KeepAspectRatio);
    ASSERT_EQ(fitted.height(), label.height());
    const QRect picture(label.x() + (label.width() - fitted.width()) / 2, label.y(), fitted.width(), fitted.height());
    const QRect logo_area(ui->label_5->geometry().topLeft(), logo.size());
    ASSERT_TRUE(label.contains(logo_area));

    // Below the logo, the page shows the reduced whole picture, not a crop of it.
    const QImage reduced = product.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const int below = logo_area.bottom() + 1 - picture.y();
    const QRect lower(0, below, fitted.width(), fitted.height() - below);
    const double fit_diff = mean_difference(page.copy(lower.translated(picture.topLeft())), reduced.copy(lower));
    const double crop_diff = mean_difference(page.copy(lower.translated(picture.topLeft())),
                                             product.copy(lower));
    EXPECT_LT(fit_diff, 2.0);
    EXPECT_GT(crop_diff, 10.0);

    // The strips beside the picture are page background.
    EXPECT_EQ(page.pixel(label.x(), label.center().y()), background);
    EXPECT_EQ(page.pixel(label.right(), label.center().y()), background);
    // The picture itself is not the page's grey.
    int foreground = 0;
    for (int y = picture.top() + 60; y <= picture.bottom(); y += 4)
        for (int x = picture.left(); x <= picture.right(); x += 4)
            foreground += QColor(page.pixel(x, y)) != QColor(background);
    EXPECT_GT(foreground, 100);

    // The logo: drawn at its own size, pixel for pixel, over the picture's top centre.
    EXPECT_LT(mean_difference(page.copy(logo_area), logo), 1.0);
    EXPECT_LT(std::abs(logo_area.center().x() - picture.center().x()), 10);
}

} // namespace
