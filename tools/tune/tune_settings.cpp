/*
 * Parses the --set option into an index and a value, and lists the settings a sweep can vary. Both
 * work by index into the shared configuration values, whose table supplies the widget ranges and
 * mask roles.
 */
#include "tools/tune/tune_settings.h"

#include "core/cycle.h"
#include "core/master_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

bool parse_setting(const QString &text, std::pair<int, int> &setting, std::string &error)
{
    const int eq = text.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? text : text.left(eq);
    const int index = config_value_index(name);
    if (eq < 0 || index < 0) {
        error = "--set takes NAME=VALUE with NAME one of " + setting_names() + ", not \"" + text.toStdString() + "\"";
        return false;
    }
    const std::string value = text.mid(eq + 1).toStdString();
    bool digits = !value.empty();
    // A minus counts only in front of something: "-5" passes, while "-", "+5" and "5-" fail. The
    // check is needed because strtoll itself would skip leading blanks and stop quietly at
    // trailing text.
    for (size_t i = 0; i < value.size(); ++i)
        digits = digits && ((value[i] >= '0' && value[i] <= '9') || (i == 0 && value[i] == '-' && value.size() > 1));
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
    // number.
    errno = 0;
    const long long v = digits ? std::strtoll(value.c_str(), nullptr, 10) : 0;
    if (!digits || errno == ERANGE || v < INT_MIN || v > INT_MAX) {
        error = "--set " + name.toStdString() + " takes a whole number (an int), not \"" + value + "\"";
        return false;
    }
    setting = {index, static_cast<int>(v)};
    return true;
}

std::string setting_names()
{
    std::string names;
    for (int i = 0; i < ConfigValueCount; ++i)
        names += std::string(i ? ", " : "") + config_value_name(i);
    return names;
}

namespace {

// How the mask takes a filter value: the smoothing's sigmas, or a bound of the HSV box.
Tunable filter_tunable(int index)
{
    const ConfigValueSpec &e = config_table[index];
    Tunable t{index, TuneKind::Smoothing, e.low, e.high, 0, false, 0};
    // The role comes from which mask bound the entry points at; an entry that matches none of the
    // six stays Smoothing.
    for (int channel = 0; channel < 3; ++channel)
        for (const bool upper : {false, true})
            if (e.mask == (upper ? mask_upper_bounds : mask_lower_bounds)[channel]) {
                t.kind = TuneKind::ColourBound;
                t.channel = channel;
                t.upper = upper;
            }
    return t;
}

} // namespace

const std::vector<Tunable> &tunables()
{
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const std::vector<Tunable> all = [] {
        std::vector<Tunable> t;
        for (const int i : slider_values)
            t.push_back(filter_tunable(i));
        // The range is left at 0 to 0 here, since its upper end depends on the start region's
        // area.
        t.push_back({StartThreshold, TuneKind::Threshold, 0, 0, 0, false, 0});
        for (const int i : spin_box_values)
            t.push_back({i, TuneKind::Hold, config_table[i].low, config_table[i].high, 0, false, hold_divisor(i)});
        return t;
    }();
    return all;
}
