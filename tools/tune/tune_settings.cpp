#include "tools/tune/tune_settings.h"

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
    for (size_t i = 0; i < value.size(); ++i)
        digits = digits && ((value[i] >= '0' && value[i] <= '9') || (i == 0 && value[i] == '-' && value.size() > 1));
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

const std::vector<Tunable> &tunables()
{
    static const std::vector<Tunable> all = {
        {FilterLoc1, TuneKind::Smoothing, 0, 500, 0, false, 0},
        {FilterLoc2, TuneKind::Smoothing, 0, 500, 0, false, 0},
        {FilterHue1, TuneKind::ColourBound, 0, 500, 0, false, 0},
        {FilterHue2, TuneKind::ColourBound, 0, 500, 0, true, 0},
        {FilterSat1, TuneKind::ColourBound, 0, 500, 1, false, 0},
        {FilterSat2, TuneKind::ColourBound, 0, 500, 1, true, 0},
        {FilterVal1, TuneKind::ColourBound, 0, 500, 2, false, 0},
        {FilterVal2, TuneKind::ColourBound, 0, 500, 2, true, 0},
        {StartThreshold, TuneKind::Threshold, 0, 0, 0, false, 0},
        {InputWait, TuneKind::Hold, 10, 5000, 0, false, 30},
        {OkHold, TuneKind::Hold, 10, 5000, 0, false, 10},
        {NgHold, TuneKind::Hold, 10, 5000, 0, false, 10},
    };
    return all;
}
