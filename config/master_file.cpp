#include "config/master_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

const char master_file_name[] = "Master.txt";

namespace {

struct LineLayout {
    const char *label;  // UTF-8, precomposed
    int first;          // index of the line's first value
    int count;          // number of values after the label
};

const LineLayout line_layouts[5] = {
    {"V\xC3\xB9ng check", CheckLeft, 4},
    {"\xE1\xBA\xA2nh m\xE1\xBA\xABu", MasterLeft, 4},
    {"Filter Value", FilterLoc1, 8},
    {"Start check", StartLeft, 5},
    {"Wait Value", InputWait, 3},
};

const QFileDevice::Permissions read_only =
    QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

} // namespace

namespace {

const char *const config_value_names[ConfigValueCount] = {
    "check_left", "check_right", "check_top", "check_bottom",
    "master_left", "master_right", "master_top", "master_bottom",
    "filter_loc1", "filter_loc2", "filter_hue1", "filter_hue2",
    "filter_sat1", "filter_sat2", "filter_val1", "filter_val2",
    "start_left", "start_right", "start_top", "start_bottom", "start_threshold",
    "input_wait", "ok_hold", "ng_hold",
};

} // namespace

const char *config_value_name(int index)
{
    return index >= 0 && index < ConfigValueCount ? config_value_names[index] : "";
}

int config_value_index(const QString &name)
{
    for (int i = 0; i < ConfigValueCount; ++i)
        if (name == QLatin1String(config_value_names[i]))
            return i;
    return -1;
}

ConfigValues default_config()
{
    return {300, 470, 141, 300,
            380, 440, 185, 262,
            90, 90, 0, 300, 0, 300, 130, 300,
            30, 100, 30, 100, 100,
            500, 100, 1000};
}

ConfigValues parse_master_text(const QByteArray &content, const ConfigValues &fallback)
{
    ConfigValues values = fallback;
    QTextStream in(content);
    in.setCodec("UTF-8");
    // Always UTF-8: junk that happens to start like a UTF-16 byte-order mark must not switch
    // the decoding of the whole file.
    in.setAutoDetectUnicode(false);
    for (const LineLayout &layout : line_layouts) {
        // A file cut short keeps the fallback for whatever it no longer holds: a missing line,
        // or fields missing at the end of a line. A field that is there but empty reads as 0.
        if (in.atEnd())
            break;
        const QStringList fields = in.readLine().split(QLatin1Char(','), Qt::KeepEmptyParts, Qt::CaseSensitive);
        for (int i = 0; i < layout.count && i + 1 < fields.size(); ++i)
            values[layout.first + i] = fields[i + 1].toInt(nullptr, 10);
    }
    return values;
}

QString format_master_text(const ConfigValues &values)
{
    QString text;
    for (int line = 0; line < 5; ++line) {
        const LineLayout &layout = line_layouts[line];
        if (line > 0)
            text += QLatin1Char('\n');
        text += QString::fromUtf8(layout.label);
        for (int i = 0; i < layout.count; ++i)
            text += QLatin1Char(',') + QString::number(values[layout.first + i], 10);
    }
    return text;
}

bool replace_file(const QString &path, QIODevice::OpenMode mode, const std::function<bool(QIODevice &)> &write)
{
    QSaveFile out(path);
    out.setDirectWriteFallback(true);
    if (!out.open(mode))
        return false;
    // The buffered bytes reach the temporary file only at the flush, and a failed flush inside
    // commit() would not stop the rename: flush first, so a save cut short (disk full, size
    // limit) is dropped instead of replacing the file with its beginning.
    if (write(out) && out.flush())
        return out.commit();
    out.cancelWriting();
    return false;
}

bool write_protected_file(const QString &path, const QString &text)
{
    // Lift the protection of a readable file for this rewrite: QSaveFile refuses a target its
    // user cannot write, and the in-place fallback has to open it for writing.
    bool lifted = false;
    QFile existing(path);
    if (QFileInfo(path).isFile() && existing.open(QIODevice::ReadOnly)) {
        existing.close();
        lifted = QFile::setPermissions(path, read_only | QFileDevice::WriteOwner | QFileDevice::WriteUser);
    }

    const QByteArray bytes = text.toUtf8();
    const bool saved = replace_file(path, QIODevice::WriteOnly | QIODevice::Text,
                                    [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); });
    if (saved || lifted)
        QFile::setPermissions(path, read_only);
    return saved;
}
