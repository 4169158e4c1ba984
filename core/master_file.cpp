#include "core/master_file.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

const char master_file_name[] = "Master.txt";

namespace {

struct LineLayout {
    const char *label;  // UTF-8, precomposed
    int first;          // index of the line's first value
    int count;          // number of values after the label
};

constexpr LineLayout line_layout(int line)
{
    return {master_line_labels[line - 1], config_line_first(line), config_line_count(line)};
}

const LineLayout line_layouts[master_line_count] = {
    line_layout(1), line_layout(2), line_layout(3), line_layout(4), line_layout(5),
};

const QFileDevice::Permissions read_only =
    QFileDevice::ReadOwner | QFileDevice::ReadUser | QFileDevice::ReadGroup | QFileDevice::ReadOther;

} // namespace

ConfigValues read_master_text(QIODevice &in, const ConfigValues &fallback)
{
    // The file is read in pieces and split on its bytes (in UTF-8 no byte of a longer character
    // is a comma or a line feed), so a line of any length costs no more memory than a short
    // one: only the fields the layout asks for are kept, each up to max_field_bytes.
    constexpr int max_field_bytes = 4096;
    ConfigValues values = fallback;
    QByteArray chunk;
    int at = 0;
    for (const LineLayout &layout : line_layouts) {
        // A file cut short keeps the fallback for whatever it no longer holds: a missing line,
        // or fields missing at the end of a line. A field that is there but empty reads as 0.
        if (at == chunk.size() && in.atEnd())
            break;
        int field = 0;  // 0 is the label
        QByteArray text;
        bool too_long = false;
        const auto take_field = [&] {
            // An int is at most 11 characters; a field this long is junk and reads as 0.
            if (field >= 1 && field <= layout.count)
                values[layout.first + field - 1] =
                    too_long ? 0 : QString::fromUtf8(text.constData(), text.size()).toInt(nullptr, 10);
            ++field;
            text.clear();
            too_long = false;
        };
        bool line_ended = false;
        while (!line_ended) {
            if (at == chunk.size()) {
                chunk = in.read(64 * 1024);
                at = 0;
                if (chunk.isEmpty())
                    break;
            }
            const char *const bytes = chunk.constData();
            const int end = chunk.size();
            int start = at;
            for (; at < end; ++at) {
                const char c = bytes[at];
                if (c != ',' && c != '\n')
                    continue;
                if (field >= 1 && field <= layout.count && !too_long) {
                    text.append(bytes + start, at - start);
                    too_long = text.size() > max_field_bytes;
                }
                take_field();
                start = at + 1;
                if (c == '\n') {
                    ++at;
                    line_ended = true;
                    break;
                }
            }
            if (!line_ended && field >= 1 && field <= layout.count && !too_long) {
                text.append(bytes + start, end - start);
                too_long = text.size() > max_field_bytes;
            }
        }
        // The last line may end without a line feed. A "\r" before the line feed stays in the
        // last field, where the conversion takes it as the white space around a number.
        if (!line_ended)
            take_field();
    }
    return values;
}

ConfigValues parse_master_text(const QByteArray &content, const ConfigValues &fallback)
{
    QBuffer in;
    in.setData(content);
    in.open(QIODevice::ReadOnly);
    return read_master_text(in, fallback);
}

QString format_master_text(const ConfigValues &values)
{
    QString text;
    for (int line = 0; line < master_line_count; ++line) {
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
