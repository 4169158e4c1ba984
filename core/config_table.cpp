/*
 * Finds configuration values by name or widget and turns them into defaults and mask limits, with
 * the table index as the shared key.
 */
#include "core/config_table.h"

const char *config_value_name(int index)
{
    return index >= 0 && index < ConfigValueCount ? config_table[index].name : "";
}

int config_value_index(const QString &name)
{
    for (int i = 0; i < ConfigValueCount; ++i)
        if (name == QLatin1String(config_table[i].name))
            return i;
    return -1;
}

int config_widget_index(const QString &widget)
{
    // Values without a widget have an empty name in the table, so an empty query would match index
    // 0.
    if (widget.isEmpty())
        return -1;
    for (int i = 0; i < ConfigValueCount; ++i)
        if (widget == QLatin1String(config_table[i].widget))
            return i;
    return -1;
}

ConfigValues default_config()
{
    ConfigValues values{};
    for (int i = 0; i < ConfigValueCount; ++i)
        values[i] = config_table[i].fallback;
    return values;
}

MaskLimits mask_limits(const ConfigValues &values)
{
    MaskLimits limits{};
    for (const int i : slider_values)
        limits.*config_table[i].mask = values[i];
    return limits;
}

// `index` must be a slider's: other entries hold a null member pointer, and the range is not
// checked.
int &mask_limit(MaskLimits &limits, int index)
{
    return limits.*config_table[index].mask;
}

int mask_limit(const MaskLimits &limits, int index)
{
    return limits.*config_table[index].mask;
}
