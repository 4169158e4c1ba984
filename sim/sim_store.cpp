/*
 * Redirects the user scope of both settings formats to one folder; only QSettings objects
 * constructed after the call read and write there.
 */
#include "sim/sim_store.h"

#include <QSettings>
#include <QStandardPaths>

QString keep_simulated_counters_apart()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                         + QStringLiteral("/camera-check-sim");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    return folder;
}
