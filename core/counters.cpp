// The OK / NG counters and their store, which survives restarts.
#include "core/counters.h"

#include <QSettings>

#include <climits>

int ok_count, ng_count;

namespace {

// The store: organisation "settingName", no application name, native format, user scope.
// One store object per load, count or reset, synced before the call returns, so a count is
// on disk the moment it is shown.
const QString store_organisation = QStringLiteral("settingName");

// Set while a write of the store has failed and not been made good: a count writes only its
// own key, so without this the other counter would stay behind on disk after the store comes
// back, and a restart would lose the counts it took while the store could not be written.
bool store_behind = false;

} // namespace

StoredCounters read_counter_store()
{
    QSettings store(store_organisation, QString());
    return {store.value(QStringLiteral("OK")), store.value(QStringLiteral("NG"))};
}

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

int stored_count(const QVariant &value)
{
    bool ok = false;
    const qlonglong number = value.toLongLong(&ok);
    if (!ok || number < INT_MIN || number > INT_MAX)
        return 0;
    return static_cast<int>(number);
}

int plus_one(int count)
{
    return static_cast<int>(static_cast<unsigned int>(count) + 1u);
}
