#include "station/mainwindow.h"

#include "core/station_state.h"
#include "station/audio.h"
#include "ui_mainwindow.h"
#include "core/camera.h"

#include <QCoreApplication>
#include <QFont>
#include <QMediaPlayer>
#include <QStringList>
#include <QTimer>

int match_mode;
QTimer *main1_timer;
QTimer *update_timer;

namespace {

// The form asks for Consolas, which Linux does not ship: map it to a monospace family that is
// there, so the counters and readouts keep their fixed-width look. Inconsolata comes first: it
// is as narrow as Consolas, so the long Vietnamese captions fit their labels (the wider mono
// families cut their last words off); glyphs it lacks come from the fallback fonts.
void substitute_consolas()
{
    QFont::insertSubstitutions(QStringLiteral("Consolas"),
                               {QStringLiteral("Inconsolata"), QStringLiteral("DejaVu Sans Mono"),
                                QStringLiteral("Liberation Mono"), QStringLiteral("Monospace")});
}

// The prompts go to the system's sound server or ALSA, never to JACK: a JACK client keeps a
// lock in a database under /dev/shm, and a station killed while holding it made the next
// start hang in the player before the window showed. A rank the user gave JACK is kept.
void keep_prompts_off_jack()
{
    QByteArray ranks = qgetenv("GST_PLUGIN_FEATURE_RANK");
    if (ranks.contains("jackaudiosink"))
        return;
    if (!ranks.isEmpty())
        ranks += ',';
    qputenv("GST_PLUGIN_FEATURE_RANK", ranks + "jackaudiosink:NONE");
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(substitute_consolas)
Q_COREAPP_STARTUP_FUNCTION(keep_prompts_off_jack)

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);

    main1_timer = new QTimer(this);
    connect(main1_timer, SIGNAL(timeout()), this, SLOT(main1()));
    main1_timer->start(100);

    update_timer = new QTimer(this);
    connect(update_timer, SIGNAL(timeout()), this, SLOT(update()));
    update_timer->start(100);

    setWindowFlags(Qt::FramelessWindowHint);

    connect(ui->listWidget, SIGNAL(itemDoubleClicked(QListWidgetItem*)),
            this, SLOT(listWidgetdoubleclick(QListWidgetItem*)));

    ui->Info->setStyleSheet(QString::fromLatin1(info_closed_style));

    // Adding the first item makes it current, which runs on_mode_check_currentIndexChanged(0)
    // once; match_mode is set for good just below.
    for (const char *item : {"0", "1", "2", "3", "4", "5"})
        ui->mode_check->addItem(QString::fromLatin1(item));

    ui->mode_check->hide();
    ui->value1->hide();
    ui->x->hide();
    ui->x1->hide();
    ui->List_model->hide();
    ui->label_model->hide();

    match_mode = 1;

    load_configuration();

    setWindowTitle(QStringLiteral("Camera-Arbelon"));

    load_counters();

    media_player = new QMediaPlayer;
    media_player->setMedia(QMediaContent(prompt_medium(QStringLiteral("qrc:/new/prefix1/img/chaomungcmr1.mp3"))));
    media_player->play();
}

MainWindow::~MainWindow()
{
    delete ui;
}
