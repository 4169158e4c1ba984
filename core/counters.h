#pragma once

#include <QVariant>

#include <initializer_list>
#include <utility>

// The counters' store: organisation "settingName", no application name, native format, user
// scope, keys "OK" and "NG". One store object per load, count or reset, synced before the call
// returns, so a count is on disk the moment it is shown.
struct StoredCounters {
    QVariant ok, ng;
};
StoredCounters read_counter_store();

// Writes the given keys, and both counters (ok_count, ng_count) while an earlier write of the
// store failed and was not made good yet.
void store_counters(std::initializer_list<std::pair<const char *, int>> keys);

// A stored value as a counter: anything that is not an int, including a number beyond the
// int range (QVariant::toInt would silently wrap it), loads as 0.
int stored_count(const QVariant &value);

// One more verdict. Wraps like the int it is instead of overflowing into undefined behaviour.
int plus_one(int count);
