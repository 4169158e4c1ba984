// The 24 configuration values, each described once: its name, where it stands in
// "Master.txt", the widget that shows it with that widget's range, its default, and, for the
// eight filter values, the limit of the mask that its slider sets. Every mapping of the values
// (the file's reader and writer, the load at start-up and the saving commands, the tools'
// settings and the widgets a session logs) is derived from this table.
#pragma once

#include "core/threshold.h"

#include <QString>

#include <array>
#include <climits>
#include <cstddef>

// The values in the order they stand in the file; a value's index is its place in the table.
enum ConfigIndex {
    CheckLeft, CheckRight, CheckTop, CheckBottom,
    MasterLeft, MasterRight, MasterTop, MasterBottom,
    FilterLoc1, FilterLoc2, FilterHue1, FilterHue2, FilterSat1, FilterSat2, FilterVal1, FilterVal2,
    StartLeft, StartRight, StartTop, StartBottom, StartThreshold,
    InputWait, OkHold, NgHold,
    ConfigValueCount
};
using ConfigValues = std::array<int, ConfigValueCount>;

// How the operator sets a value: a slider (int positions), a spin box (floating values that
// the saving command truncates toward zero), or no widget (taught with the mouse).
enum class ConfigWidget { None, Slider, SpinBox };

struct ConfigValueSpec {
    const char *name;       // the station's variable
    int line;               // line of "Master.txt", from 1
    int field;              // field of that line, from 1 (field 0 is the line's label)
    const char *widget;     // objectName of the widget that shows it; "" for none
    ConfigWidget kind;
    int low, high;          // the widget's range; INT_MIN..INT_MAX for a value without one
    int fallback;           // the default, used and written when no file can be read
    int MaskLimits::*mask;  // the mask's limit that the slider sets; nullptr for other values
};

inline constexpr ConfigValueSpec config_table[ConfigValueCount] = {
    {"check_left", 1, 1, "", ConfigWidget::None, INT_MIN, INT_MAX, 300, nullptr},
    {"check_right", 1, 2, "", ConfigWidget::None, INT_MIN, INT_MAX, 470, nullptr},
    {"check_top", 1, 3, "", ConfigWidget::None, INT_MIN, INT_MAX, 141, nullptr},
    {"check_bottom", 1, 4, "", ConfigWidget::None, INT_MIN, INT_MAX, 300, nullptr},
    {"master_left", 2, 1, "", ConfigWidget::None, INT_MIN, INT_MAX, 380, nullptr},
    {"master_right", 2, 2, "", ConfigWidget::None, INT_MIN, INT_MAX, 440, nullptr},
    {"master_top", 2, 3, "", ConfigWidget::None, INT_MIN, INT_MAX, 185, nullptr},
    {"master_bottom", 2, 4, "", ConfigWidget::None, INT_MIN, INT_MAX, 262, nullptr},
    {"filter_loc1", 3, 1, "loc1", ConfigWidget::Slider, 0, 500, 90, &MaskLimits::loc1},
    {"filter_loc2", 3, 2, "loc2", ConfigWidget::Slider, 0, 500, 90, &MaskLimits::loc2},
    {"filter_hue1", 3, 3, "HUE1", ConfigWidget::Slider, 0, 500, 0, &MaskLimits::hue1},
    {"filter_hue2", 3, 4, "HUE2", ConfigWidget::Slider, 0, 500, 300, &MaskLimits::hue2},
    {"filter_sat1", 3, 5, "SAT1", ConfigWidget::Slider, 0, 500, 0, &MaskLimits::sat1},
    {"filter_sat2", 3, 6, "SAT2", ConfigWidget::Slider, 0, 500, 300, &MaskLimits::sat2},
    {"filter_val1", 3, 7, "VAL1", ConfigWidget::Slider, 0, 500, 130, &MaskLimits::val1},
    {"filter_val2", 3, 8, "VAL2", ConfigWidget::Slider, 0, 500, 300, &MaskLimits::val2},
    {"start_left", 4, 1, "", ConfigWidget::None, INT_MIN, INT_MAX, 30, nullptr},
    {"start_right", 4, 2, "", ConfigWidget::None, INT_MIN, INT_MAX, 100, nullptr},
    {"start_top", 4, 3, "", ConfigWidget::None, INT_MIN, INT_MAX, 30, nullptr},
    {"start_bottom", 4, 4, "", ConfigWidget::None, INT_MIN, INT_MAX, 100, nullptr},
    {"start_threshold", 4, 5, "", ConfigWidget::None, INT_MIN, INT_MAX, 100, nullptr},
    {"input_wait", 5, 1, "wait_input", ConfigWidget::SpinBox, 10, 5000, 500, nullptr},
    {"ok_hold", 5, 2, "wait_ok", ConfigWidget::SpinBox, 10, 5000, 100, nullptr},
    {"ng_hold", 5, 3, "wait_ng", ConfigWidget::SpinBox, 10, 5000, 1000, nullptr},
};

// The file's five lines: their labels (UTF-8, precomposed), written on every save and
// skipped on reading.
inline constexpr int master_line_count = 5;
inline constexpr const char *master_line_labels[master_line_count] = {
    "V\xC3\xB9ng check", "\xE1\xBA\xA2nh m\xE1\xBA\xABu", "Filter Value", "Start check", "Wait Value",
};

// The table stands in file order: line by line, the fields of each line counted from 1. The
// reader and writer rely on it to find a line's values as one run of indexes.
constexpr bool config_table_in_file_order()
{
    for (int i = 0; i < ConfigValueCount; ++i) {
        const ConfigValueSpec &e = config_table[i];
        const bool follows = i == 0 ? e.line == 1 && e.field == 1
                                    : (e.line == config_table[i - 1].line && e.field == config_table[i - 1].field + 1)
                                          || (e.line == config_table[i - 1].line + 1 && e.field == 1);
        if (!follows)
            return false;
    }
    return config_table[ConfigValueCount - 1].line == master_line_count;
}
static_assert(config_table_in_file_order(), "the configuration table must stand in the order of Master.txt");

// A slider's value sets exactly one limit of the mask; nothing else does.
constexpr bool config_table_masks_sliders()
{
    for (const ConfigValueSpec &e : config_table)
        if ((e.kind == ConfigWidget::Slider) != (e.mask != nullptr))
            return false;
    return true;
}
static_assert(config_table_masks_sliders(), "each slider of the table sets one limit of the mask");

// The first index and the number of values of line `line` (from 1).
constexpr int config_line_first(int line)
{
    for (int i = 0; i < ConfigValueCount; ++i)
        if (config_table[i].line == line)
            return i;
    return ConfigValueCount;
}
constexpr int config_line_count(int line)
{
    int n = 0;
    for (const ConfigValueSpec &e : config_table)
        n += e.line == line;
    return n;
}

// The indexes of the values set with widgets of `kind`, in file order.
template <ConfigWidget Kind> constexpr std::size_t config_widget_count()
{
    std::size_t n = 0;
    for (const ConfigValueSpec &e : config_table)
        n += e.kind == Kind;
    return n;
}
template <ConfigWidget Kind> constexpr std::array<int, config_widget_count<Kind>()> config_indexes_of()
{
    std::array<int, config_widget_count<Kind>()> indexes{};
    std::size_t n = 0;
    for (int i = 0; i < ConfigValueCount; ++i)
        if (config_table[i].kind == Kind)
            indexes[n++] = i;
    return indexes;
}
inline constexpr auto slider_values = config_indexes_of<ConfigWidget::Slider>();    // the 8 filter values
inline constexpr auto spin_box_values = config_indexes_of<ConfigWidget::SpinBox>(); // the 3 wait values

// The objectNames of the widgets that show the values `indexes`, in the same order.
template <std::size_t N> constexpr std::array<const char *, N> config_widgets(const std::array<int, N> &indexes)
{
    std::array<const char *, N> widgets{};
    for (std::size_t i = 0; i < N; ++i)
        widgets[i] = config_table[indexes[i]].widget;
    return widgets;
}

// Each value's name, as the station's code calls its variable ("check_left" ... "ng_hold").
const char *config_value_name(int index);
// The index of the value of that name; -1 for none.
int config_value_index(const QString &name);
// The index of the value that the widget of that objectName shows; -1 for none.
int config_widget_index(const QString &widget);

ConfigValues default_config();

// The mask's limits that the filter values of `values` set, each where the table puts it.
MaskLimits mask_limits(const ConfigValues &values);
// The limit of `limits` that filter value `index` sets (FilterLoc1 ... FilterVal2).
int &mask_limit(MaskLimits &limits, int index);
int mask_limit(const MaskLimits &limits, int index);
