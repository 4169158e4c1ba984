/*
 * Saves the station's state to a folder as checkpoint.json with up to two PNG files beside it,
 * loads it back, and compares two states. format_checkpoint() and parse_checkpoint() mirror each
 * other key by key, so a field added to one needs its counterpart in the other. Reading goes
 * through FieldReader, which keeps the first error and lets the remaining reads run on harmless
 * zeros. Callers receive a checkpoint only when all of it was read. checkpoint_difference() reuses
 * the JSON form, so a field that is written is also compared.
 */
#include "core/checkpoint.h"

#include "core/master_file.h"
#include "core/session_format.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <climits>
#include <cmath>
#include <vector>

const char checkpoint_file_name[] = "checkpoint.json";
const char checkpoint_master_file_name[] = "find.png";
const char checkpoint_view_file_name[] = "view.png";
// Files with a higher version are refused. Those from 1 up to this number go through the same
// parsing, where a field that is absent is an error, so a newly required field also shuts out
// files written before it.
const int checkpoint_format_version = 1;

namespace {

// Written as the "format" field and compared on reading, to tell a checkpoint from other JSON;
// changing it makes existing files unreadable.
const char format_tag[] = "camera-check checkpoint";

QJsonArray ints(std::initializer_list<long long> values)
{
    QJsonArray a;
    // JSON numbers are doubles here. The fields passed in are ints, which a double holds exactly.
    for (const long long v : values)
        a.append(double(v));
    return a;
}

// Reads the fields of one object; the first field missing or out of its range is the error.
class FieldReader
{
public:
    // The string is shared with the caller and must be empty at this point, since ok() takes text
    // in it as a failure. It must also outlive the reader.
    explicit FieldReader(std::string &error) : error_(error) {}

    bool ok() const { return error_.empty(); }

    long long whole(const QJsonValue &v, const char *what, long long lo, long long hi)
    {
        long long out = 0;
        // Once an error is set the value is no longer examined, so the message names the first bad
        // field and not a later one.
        if (ok() && (!json_whole_number(v, out) || out < lo || out > hi))
            error_ = std::string("checkpoint.json: ") + what + " is missing or not a whole number in its range";
        // A failed read yields 0, which lets the caller read on and test ok() once at the end.
        return ok() ? out : 0;
    }
    // The limits passed to whole() make the narrowing casts in these three lossless: 2147483648 is
    // refused for an int field and accepted for a count.
    int integer(const QJsonValue &v, const char *what) { return int(whole(v, what, INT_MIN, INT_MAX)); }
    int flag(const QJsonValue &v, const char *what) { return int(whole(v, what, 0, 1)); }
    unsigned int count(const QJsonValue &v, const char *what) { return unsigned(whole(v, what, 0, UINT_MAX)); }
    double number(const QJsonValue &v, const char *what)
    {
        if (ok() && (!v.isDouble() || !std::isfinite(v.toDouble())))
            error_ = std::string("checkpoint.json: ") + what + " is missing or not a number";
        return ok() ? v.toDouble() : 0.0;
    }
    bool boolean(const QJsonValue &v, const char *what)
    {
        if (ok() && !v.isBool())
            error_ = std::string("checkpoint.json: ") + what + " is missing or not true or false";
        return ok() && v.toBool();
    }
    // The array of `n` integers; each read into `out`.
    void array(const QJsonValue &v, const char *what, std::initializer_list<int *> out)
    {
        const QJsonArray a = v.toArray();
        // toArray() gives an empty array for a value of another type, so the type is tested too; a
        // wrong length leaves the outputs untouched.
        if (ok() && (!v.isArray() || a.size() != int(out.size()))) {
            error_ = std::string("checkpoint.json: ") + what + " is missing or has not " + std::to_string(out.size())
                   + " numbers";
            return;
        }
        int i = 0;
        // After an earlier error the length was not checked. at() past the end then gives an
        // undefined value and integer() returns 0, so the outputs are still set.
        for (int *o : out)
            *o = integer(a.at(i++), what);
    }
    QString file_name(const QJsonValue &v, const char *what, const char *allowed)
    {
        // Null is how format_checkpoint() writes "no image". A key that is absent is undefined,
        // not null, and so falls through to the error below.
        if (v.isNull())
            return {};
        // Only the one fixed name is accepted, so text from the file cannot lead load_checkpoint()
        // to another path.
        if (ok() && v.toString() != QLatin1String(allowed))
            error_ = std::string("checkpoint.json: ") + what + " names a file other than " + allowed;
        return ok() ? v.toString() : QString();
    }

private:
    std::string &error_;
};

// Needs an image with pixels, as the colour conversion throws on an empty one; save_checkpoint()
// skips a null view.
QByteArray view_png(const QImage &view)
{
    const QImage rgb = view.format() == QImage::Format_RGB888 ? view : view.convertToFormat(QImage::Format_RGB888);
    // The header borrows the pixels of `rgb` without copying, and they are only read. The stride
    // is passed because QImage pads rows to four bytes: a row 5 pixels wide has 15 bytes of colour
    // and takes 16.
    const cv::Mat header(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()),
                         size_t(rgb.bytesPerLine()));
    cv::Mat bgr;
    // OpenCV's encoder takes the channels as blue, green, red; without the swap the file would
    // show red and blue exchanged.
    cv::cvtColor(header, bgr, cv::COLOR_RGB2BGR);
    std::vector<uchar> bytes;
    // A mask is long runs of black and white: the fastest level keeps it small enough.
    cv::imencode(".png", bgr, bytes, {cv::IMWRITE_PNG_COMPRESSION, 1});
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

bool view_from_png(const QByteArray &png, QImage &view)
{
    const std::vector<uchar> bytes(png.begin(), png.end());
    cv::Mat bgr;
    // Damaged data can end in an exception or in an empty picture; both become false here, and
    // `view` stays as it was.
    try {
        bgr = cv::imdecode(bytes, cv::IMREAD_COLOR);
    } catch (const cv::Exception &) {
        return false;
    }
    if (bgr.empty())
        return false;
    QImage rgb(bgr.cols, bgr.rows, QImage::Format_RGB888);
    // `to` writes straight into the QImage. Its size and type already match the result, so
    // cvtColor() keeps this memory; on a mismatch it would allocate its own and leave `rgb`
    // unfilled.
    cv::Mat to(rgb.height(), rgb.width(), CV_8UC3, rgb.bits(), size_t(rgb.bytesPerLine()));
    cv::cvtColor(bgr, to, cv::COLOR_BGR2RGB);
    view = rgb;
    return true;
}

bool write_whole(const QString &path, const QByteArray &bytes)
{
    // No Text flag, so the bytes go out unchanged, which PNG data needs. A short write returns
    // false, and replace_file() then cancels the save.
    return replace_file(path, QIODevice::WriteOnly,
                        [&bytes](QIODevice &out) { return out.write(bytes) == bytes.size(); });
}

} // namespace

QByteArray format_checkpoint(const StationCheckpoint &c)
{
    QJsonObject values;
    // Keyed by name, so the order of the values may change without affecting files already saved;
    // a renamed value would be reported as missing from them.
    for (int i = 0; i < ConfigValueCount; ++i)
        values.insert(QLatin1String(config_value_name(i)), c.values[size_t(i)]);
    QJsonObject sliders, spin_boxes;
    // Sliders and spin boxes are keyed by widget name in the same way, while the position in
    // slider_values or spin_box_values decides which array element belongs to it.
    for (size_t i = 0; i < slider_values.size(); ++i)
        sliders.insert(QLatin1String(config_table[slider_values[i]].widget), c.sliders[i]);
    for (size_t i = 0; i < spin_box_values.size(); ++i)
        spin_boxes.insert(QLatin1String(config_table[spin_box_values[i]].widget), c.spin_boxes[i]);
    QJsonArray runs;
    for (const DebounceRuns &r : c.cycle.runs)
        runs.append(ints({r.on_run, r.off_run}));

    QJsonObject o;
    o.insert(QStringLiteral("format"), QLatin1String(format_tag));
    o.insert(QStringLiteral("version"), checkpoint_format_version);
    // A double is exact for whole numbers up to 2^53, far beyond a realistic frame number or time
    // in milliseconds.
    o.insert(QStringLiteral("first_frame"), double(c.first_frame));
    o.insert(QStringLiteral("ms"), double(c.ms));
    o.insert(QStringLiteral("values"), values);
    o.insert(QStringLiteral("widgets"),
             QJsonObject{{QStringLiteral("sliders"), sliders},
                         {QStringLiteral("spin_boxes"), spin_boxes},
                         {QStringLiteral("show_teach"), c.show_teach},
                         {QStringLiteral("show_check"), c.show_check},
                         {QStringLiteral("filter"), c.filter},
                         {QStringLiteral("teach_master"), c.teach_master},
                         {QStringLiteral("teach_check"), c.teach_check},
                         {QStringLiteral("teach_start"), c.teach_start},
                         {QStringLiteral("tab"), c.tab},
                         {QStringLiteral("label"), ints({c.label_width, c.label_height})},
                         {QStringLiteral("match_mode"), c.match_mode}});
    o.insert(QStringLiteral("cycle"),
             QJsonObject{{QStringLiteral("check_on"), c.cycle.check_on},
                         {QStringLiteral("part_in_raw"), c.cycle.part_in_raw},
                         {QStringLiteral("verdict_armed"), c.cycle.verdict_armed},
                         {QStringLiteral("debounce_state"),
                          ints({c.cycle.state[0], c.cycle.state[1], c.cycle.state[2]})},
                         {QStringLiteral("debounce_runs"), runs},
                         {QStringLiteral("black_pixels"), double(c.black_pixels)},
                         {QStringLiteral("white_pixels"), double(c.white_pixels)},
                         {QStringLiteral("black_count"), c.black_count}});
    o.insert(QStringLiteral("search"),
             QJsonObject{{QStringLiteral("match_found"), c.match_found},
                         {QStringLiteral("match"), ints({c.match_x1, c.match_y1, c.match_x2, c.match_y2})}});
    o.insert(QStringLiteral("drag"),
             QJsonObject{{QStringLiteral("active"), c.drag_active},
                         {QStringLiteral("moved"), c.drag_moved},
                         {QStringLiteral("press"), ints({c.press_x, c.press_y})},
                         {QStringLiteral("points"), ints({c.drag_x1, c.drag_y1, c.drag_x2, c.drag_y2})},
                         {QStringLiteral("bounds"), ints({c.drag_x_min, c.drag_y_min, c.drag_x_max, c.drag_y_max})}});
    o.insert(QStringLiteral("counters"), QJsonObject{{QStringLiteral("ok"), c.ok_count}, {QStringLiteral("ng"), c.ng_count}});
    o.insert(QStringLiteral("camera_open"), c.camera_open);
    o.insert(QStringLiteral("timers"), QJsonObject{{QStringLiteral("main1_due_ms"), c.main1_due_ms},
                                                   {QStringLiteral("update_due_ms"), c.update_due_ms}});
    // Only the file's name is recorded; save_checkpoint() writes the picture itself. An empty
    // image gives null, which tells the loader not to look for a file.
    o.insert(QStringLiteral("master_image"),
             c.master_png.isEmpty() ? QJsonValue() : QJsonValue(QLatin1String(checkpoint_master_file_name)));
    o.insert(QStringLiteral("view_image"),
             c.view_image.isNull() ? QJsonValue() : QJsonValue(QLatin1String(checkpoint_view_file_name)));
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool parse_checkpoint(const QByteArray &text, StationCheckpoint &out, QString &master_file, QString &view_file,
                      std::string &error)
{
    // Must come before the reader is made: a message left from an earlier call would count as a
    // failure and suppress the reads.
    error.clear();
    QJsonParseError parse_error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &parse_error);
    if (parse_error.error != QJsonParseError::NoError || !doc.isObject()) {
        error = "checkpoint.json is not a JSON object";
        return false;
    }
    const QJsonObject o = doc.object();
    if (o.value(QStringLiteral("format")).toString() != QLatin1String(format_tag)) {
        error = "checkpoint.json is not a checkpoint of this station";
        return false;
    }
    FieldReader r(error);
    // The upper limit is open so that a newer version gets its own message: version 2 is reported
    // as too new, not as out of range. The check precedes the other fields, which a newer format
    // may have changed.
    const long long version = r.whole(o.value(QStringLiteral("version")), "version", 1, LLONG_MAX);
    if (r.ok() && version > checkpoint_format_version) {
        error = "checkpoint.json has format version " + std::to_string(version) + "; this program reads up to "
              + std::to_string(checkpoint_format_version);
        return false;
    }
    // Filled as a local and copied to `out` at the end, so a refused file leaves the caller's
    // checkpoint unchanged.
    StationCheckpoint c;
    c.first_frame = r.whole(o.value(QStringLiteral("first_frame")), "first_frame", 0, LLONG_MAX);
    c.ms = r.whole(o.value(QStringLiteral("ms")), "ms", 0, LLONG_MAX);

    // A missing or mistyped section becomes an empty object, so no separate check is needed: its
    // first field is then reported as missing.
    const QJsonObject values = o.value(QStringLiteral("values")).toObject();
    for (int i = 0; i < ConfigValueCount; ++i)
        c.values[size_t(i)] = r.integer(values.value(QLatin1String(config_value_name(i))), config_value_name(i));

    const QJsonObject w = o.value(QStringLiteral("widgets")).toObject();
    const QJsonObject sliders = w.value(QStringLiteral("sliders")).toObject();
    const QJsonObject spin_boxes = w.value(QStringLiteral("spin_boxes")).toObject();
    for (size_t i = 0; i < slider_values.size(); ++i) {
        const char *name = config_table[slider_values[i]].widget;
        c.sliders[i] = r.integer(sliders.value(QLatin1String(name)), name);
    }
    for (size_t i = 0; i < spin_box_values.size(); ++i) {
        const char *name = config_table[spin_box_values[i]].widget;
        c.spin_boxes[i] = r.number(spin_boxes.value(QLatin1String(name)), name);
    }
    c.show_teach = r.boolean(w.value(QStringLiteral("show_teach")), "show_teach");
    c.show_check = r.boolean(w.value(QStringLiteral("show_check")), "show_check");
    c.filter = r.boolean(w.value(QStringLiteral("filter")), "filter");
    c.teach_master = r.boolean(w.value(QStringLiteral("teach_master")), "teach_master");
    c.teach_check = r.boolean(w.value(QStringLiteral("teach_check")), "teach_check");
    c.teach_start = r.boolean(w.value(QStringLiteral("teach_start")), "teach_start");
    c.tab = r.integer(w.value(QStringLiteral("tab")), "tab");
    r.array(w.value(QStringLiteral("label")), "label", {&c.label_width, &c.label_height});
    c.match_mode = r.integer(w.value(QStringLiteral("match_mode")), "match_mode");

    const QJsonObject cycle = o.value(QStringLiteral("cycle")).toObject();
    c.cycle.check_on = r.integer(cycle.value(QStringLiteral("check_on")), "check_on");
    c.cycle.part_in_raw = r.integer(cycle.value(QStringLiteral("part_in_raw")), "part_in_raw");
    c.cycle.verdict_armed = r.integer(cycle.value(QStringLiteral("verdict_armed")), "verdict_armed");
    r.array(cycle.value(QStringLiteral("debounce_state")), "debounce_state",
            {&c.cycle.state[0], &c.cycle.state[1], &c.cycle.state[2]});
    // The outer array is checked here because array() handles only the pairs of numbers inside it.
    // Writing to `error` also makes r.ok() false, as the reader refers to the same string.
    const QJsonArray runs = cycle.value(QStringLiteral("debounce_runs")).toArray();
    if (r.ok() && runs.size() != 3)
        error = "checkpoint.json: debounce_runs has not three channels";
    for (int i = 0; i < 3 && r.ok(); ++i)
        r.array(runs.at(i), "debounce_runs", {&c.cycle.runs[i].on_run, &c.cycle.runs[i].off_run});
    c.black_pixels = r.count(cycle.value(QStringLiteral("black_pixels")), "black_pixels");
    c.white_pixels = r.count(cycle.value(QStringLiteral("white_pixels")), "white_pixels");
    c.black_count = r.integer(cycle.value(QStringLiteral("black_count")), "black_count");

    const QJsonObject search = o.value(QStringLiteral("search")).toObject();
    c.match_found = r.number(search.value(QStringLiteral("match_found")), "match_found");
    r.array(search.value(QStringLiteral("match")), "match", {&c.match_x1, &c.match_y1, &c.match_x2, &c.match_y2});

    const QJsonObject drag = o.value(QStringLiteral("drag")).toObject();
    c.drag_active = r.integer(drag.value(QStringLiteral("active")), "drag active");
    c.drag_moved = r.integer(drag.value(QStringLiteral("moved")), "drag moved");
    r.array(drag.value(QStringLiteral("press")), "drag press", {&c.press_x, &c.press_y});
    r.array(drag.value(QStringLiteral("points")), "drag points", {&c.drag_x1, &c.drag_y1, &c.drag_x2, &c.drag_y2});
    r.array(drag.value(QStringLiteral("bounds")), "drag bounds",
            {&c.drag_x_min, &c.drag_y_min, &c.drag_x_max, &c.drag_y_max});

    const QJsonObject counters = o.value(QStringLiteral("counters")).toObject();
    c.ok_count = r.integer(counters.value(QStringLiteral("ok")), "ok");
    c.ng_count = r.integer(counters.value(QStringLiteral("ng")), "ng");
    c.camera_open = r.flag(o.value(QStringLiteral("camera_open")), "camera_open");
    const QJsonObject timers = o.value(QStringLiteral("timers")).toObject();
    // -1 is allowed beside real times, and checkpoint_difference() puts the same value in both
    // timers before it formats a state.
    c.main1_due_ms = int(r.whole(timers.value(QStringLiteral("main1_due_ms")), "main1_due_ms", -1, INT_MAX));
    c.update_due_ms = int(r.whole(timers.value(QStringLiteral("update_due_ms")), "update_due_ms", -1, INT_MAX));
    master_file = r.file_name(o.value(QStringLiteral("master_image")), "master_image", checkpoint_master_file_name);
    view_file = r.file_name(o.value(QStringLiteral("view_image")), "view_image", checkpoint_view_file_name);
    // One test covers the reads above, because the first error stays set.
    if (!r.ok())
        return false;
    out = c;
    return true;
}

namespace {

// Returns the dotted name of the first difference, or an empty string when there is none. With
// check_on 0 in one and 1 in the other, the call for "cycle" descends and returns
// "cycle.check_on". Arrays are compared whole, so a changed press point is just "drag.press".
std::string json_difference(const QJsonValue &a, const QJsonValue &b, const std::string &name)
{
    if (a.isObject() && b.isObject()) {
        const QJsonObject x = a.toObject(), y = b.toObject();
        for (auto it = x.begin(); it != x.end(); ++it) {
            const std::string inner = json_difference(it.value(), y.value(it.key()),
                                                      (name.empty() ? "" : name + ".") + it.key().toStdString());
            if (!inner.empty())
                return inner;
        }
        // The loop visits only the keys of `a`, where one missing from `b` compares as undefined
        // and is reported. Keys that only `b` has show up as a difference in size, under the
        // enclosing object's name.
        return x.size() == y.size() ? std::string() : name;
    }
    return a == b ? std::string() : name;
}

} // namespace

std::string checkpoint_difference(const StationCheckpoint &a, const StationCheckpoint &b)
{
    // Takes its checkpoint by value, so blanking fields does not touch the caller's. Position and
    // timers are set alike on both sides, so the same state reached at frame 100 and at frame 250
    // counts as equal.
    const auto state = [](StationCheckpoint c) {
        c.first_frame = c.ms = 0;
        c.main1_due_ms = c.update_due_ms = -1;
        // Going through the text compares the numbers as a saved file would give them back.
        return QJsonDocument::fromJson(format_checkpoint(c)).object();
    };
    const std::string fields = json_difference(state(a), state(b), std::string());
    if (!fields.empty())
        return fields;
    // An image present on one side only was already found through the null in its JSON field. Here
    // the encoded bytes are compared, so the same picture compressed differently counts as a
    // difference.
    if (a.master_png != b.master_png)
        return "master_image";
    // Compared as RGB888, the format view_from_png() produces, so a view that was saved and loaded
    // can equal the one it came from.
    if (a.view_image.convertToFormat(QImage::Format_RGB888) != b.view_image.convertToFormat(QImage::Format_RGB888))
        return "view_image";
    return {};
}

bool save_checkpoint(const QString &folder, const StationCheckpoint &checkpoint, std::string &error)
{
    const auto path = [&folder](const char *name) { return folder + QLatin1Char('/') + QLatin1String(name); };
    // The images go first and checkpoint.json last, so a new JSON file is not put in place before
    // the pictures it names. Each file is replaced on its own: a failure midway leaves the earlier
    // ones already replaced. Without an image, an older file of that name stays in the folder, and
    // the null in the JSON keeps it from being loaded.
    if (!checkpoint.master_png.isEmpty() && !write_whole(path(checkpoint_master_file_name), checkpoint.master_png)) {
        error = "cannot write " + std::string(checkpoint_master_file_name) + " in " + QFile::encodeName(folder).toStdString();
        return false;
    }
    if (!checkpoint.view_image.isNull() && !write_whole(path(checkpoint_view_file_name), view_png(checkpoint.view_image))) {
        error = "cannot write " + std::string(checkpoint_view_file_name) + " in " + QFile::encodeName(folder).toStdString();
        return false;
    }
    if (!write_whole(path(checkpoint_file_name), format_checkpoint(checkpoint))) {
        error = "cannot write " + std::string(checkpoint_file_name) + " in " + QFile::encodeName(folder).toStdString();
        return false;
    }
    return true;
}

bool load_checkpoint(const QString &folder, StationCheckpoint &checkpoint, std::string &error)
{
    const auto read = [&folder](const QString &name, QByteArray &bytes, qint64 limit) {
        QFile file(folder + QLatin1Char('/') + name);
        // The size is tested before anything is read, so an oversized file does not fill memory;
        // one of exactly the limit still passes.
        if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
            return false;
        bytes = file.readAll();
        return true;
    };
    QByteArray text;
    // A checkpoint is a few kilobytes; its images are pictures of one frame.
    if (!read(QLatin1String(checkpoint_file_name), text, 1 << 20)) {
        error = "cannot read " + std::string(checkpoint_file_name);
        return false;
    }
    StationCheckpoint c;
    QString master_file, view_file;
    // parse_checkpoint() has set the message already and returns the image names, empty where the
    // checkpoint has none.
    if (!parse_checkpoint(text, c, master_file, view_file, error))
        return false;
    // An empty file is refused too, since empty bytes mean "no master image" in memory and would
    // contradict the JSON. The bytes are kept encoded and not decoded here.
    if (!master_file.isEmpty() && (!read(master_file, c.master_png, qint64(1) << 30) || c.master_png.isEmpty())) {
        error = "the checkpoint's " + master_file.toStdString() + " is missing";
        return false;
    }
    QByteArray view;
    // The view, by contrast, is decoded at once, so a damaged picture is found while loading.
    if (!view_file.isEmpty() && (!read(view_file, view, qint64(1) << 30) || !view_from_png(view, c.view_image))) {
        error = "the checkpoint's " + view_file.toStdString() + " is missing or damaged";
        return false;
    }
    // Assigned only after both images were read, so a failed load leaves the caller's checkpoint
    // as it was.
    checkpoint = c;
    return true;
}
