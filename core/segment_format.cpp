/*
 * Turns a segment's description into segment.json and back, with the names and checksum text it
 * uses, and hashes frames. Parsing fills a local SegmentInfo and hands it over only after every
 * check has passed, so a refused file leaves the caller's info as it was. FrameChecksum stands
 * apart: frames are added in order, and its value is the number that checksum_text writes and
 * parse_checksum reads.
 */
#include "core/segment_format.h"

#include "core/session_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <xxhash.h>

#include <iterator>

const char segments_folder_name[] = "segments";
const char segment_index_file_name[] = "index.sqlite";
const char segment_file_name[] = "segment.json";

namespace {

const char segment_format_name[] = "camera-check-segment";

// Indexed by the value of SegmentStart, so both lists must keep the same order and length; the
// names are stored in files.
const char *const start_names[] = {"first", "rearm", "camera", "interval", "resume"};

// JSON numbers are doubles here: whole numbers are exact up to 2^53.
QJsonValue whole(long long n)
{
    return QJsonValue(double(n));
}

// A missing key fails as a wrong type does. `out` is already overwritten when the value is a whole
// number below `lowest`.
bool read_whole(const QJsonObject &o, const char *key, long long &out, long long lowest)
{
    return json_whole_number(o.value(QLatin1String(key)), out) && out >= lowest;
}

// An empty object means failure: one that passes holds at least its "format" key, so the caller
// can test isEmpty().
QJsonObject json_object_of(const QByteArray &text, const char *format, const char *file, std::string &error)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    if (!doc.isObject() || doc.object().value(QStringLiteral("format")).toString() != QLatin1String(format)) {
        error = std::string(file) + " is not a camera-check " + file;
        return {};
    }
    return doc.object();
}

} // namespace

QString segment_folder_name(long long number)
{
    return QStringLiteral("%1").arg(number, 6, 10, QLatin1Char('0'));
}

long long segment_number_of(const QString &folder_name)
{
    // Eighteen digits always fit a long long, so the conversion below cannot overflow.
    if (folder_name.size() < 6 || folder_name.size() > 18)
        return 0;
    for (const QChar c : folder_name)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    const long long n = folder_name.toLongLong();
    // Formatting the number again refuses surplus zeros: "0000012" gives 12, whose name is
    // "000012". "000000" passes the comparison but still returns 0, the value for no segment.
    return segment_folder_name(n) == folder_name ? n : 0;
}

const char *segment_start_name(SegmentStart start)
{
    return start_names[static_cast<int>(start)];
}

bool parse_segment_start(const QString &name, SegmentStart &start)
{
    for (size_t i = 0; i < std::size(start_names); ++i)
        if (name == QLatin1String(start_names[i])) {
            start = static_cast<SegmentStart>(i);
            return true;
        }
    return false;
}

// Padded to 16 digits: 255 becomes "00000000000000ff".
QString checksum_text(std::uint64_t checksum)
{
    return QStringLiteral("%1").arg(qulonglong(checksum), 16, 16, QLatin1Char('0'));
}

bool parse_checksum(const QString &text, std::uint64_t &checksum)
{
    // Exactly 16 characters, so the value cannot exceed 64 bits; upper-case digits are refused, as
    // checksum_text never writes them.
    if (text.size() != 16 || text != text.toLower())
        return false;
    bool ok = false;
    checksum = text.toULongLong(&ok, 16);
    return ok;
}

QByteArray format_segment_info(const SegmentInfo &info)
{
    QJsonArray parts;
    for (const SegmentPart &p : info.parts) {
        QJsonObject o{{QStringLiteral("number"), whole(p.number)},
                      {QStringLiteral("arrived"), whole(p.arrived)},
                      {QStringLiteral("arrived_ms"), whole(p.arrived_ms)},
                      {QStringLiteral("left"), whole(p.left)},
                      {QStringLiteral("verdict_frame"), whole(p.verdict_frame)}};
        // No verdict is written as null, which toString() reads back as an empty string.
        o.insert(QStringLiteral("verdict"), p.verdict.isEmpty() ? QJsonValue() : QJsonValue(p.verdict));
        parts.append(o);
    }
    // The checksum goes in as text because a JSON number, held as a double, would lose the low
    // bits of a 64-bit value.
    QJsonObject o{{QStringLiteral("format"), QLatin1String(segment_format_name)},
                        {QStringLiteral("number"), whole(info.number)},
                        {QStringLiteral("start"), QLatin1String(segment_start_name(info.start))},
                        {QStringLiteral("first_frame"), whole(info.first_frame)},
                        {QStringLiteral("last_frame"), whole(info.last_frame)},
                        {QStringLiteral("frames"), whole(info.frames)},
                        {QStringLiteral("first_ms"), whole(info.first_ms)},
                        {QStringLiteral("last_ms"), whole(info.last_ms)},
                        {QStringLiteral("parts"), parts},
                        {QStringLiteral("ng"), info.ng},
                        {QStringLiteral("checksum"), checksum_text(info.checksum)},
                        {QStringLiteral("codec"), info.codec}};
    if (!info.cut.isEmpty())
        o.insert(QStringLiteral("cut"), info.cut);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

bool parse_segment_info(const QByteArray &text, SegmentInfo &info, std::string &error)
{
    const QJsonObject o = json_object_of(text, segment_format_name, segment_file_name, error);
    if (o.isEmpty())
        return false;
    SegmentInfo in;
    // Frames 10 to 14 allow a count of at most 5. An empty segment has last_frame = first_frame -
    // 1, which allows only 0; a range more inverted than that is refused, since the count is never
    // negative.
    if (!read_whole(o, "number", in.number, 1) || !read_whole(o, "first_frame", in.first_frame, 0)
        || !read_whole(o, "last_frame", in.last_frame, -1) || !read_whole(o, "frames", in.frames, 0)
        || !read_whole(o, "first_ms", in.first_ms, 0) || !read_whole(o, "last_ms", in.last_ms, 0)
        || !parse_segment_start(o.value(QStringLiteral("start")).toString(), in.start)
        || !parse_checksum(o.value(QStringLiteral("checksum")).toString(), in.checksum)
        || in.frames > in.last_frame - in.first_frame + 1) {
        error = "segment.json lacks a whole number, its start or its checksum, or counts more frames than its range";
        return false;
    }
    // A missing list reads as no parts; an entry that is not an object becomes an empty one and
    // fails on its number.
    for (const QJsonValue &v : o.value(QStringLiteral("parts")).toArray()) {
        const QJsonObject p = v.toObject();
        SegmentPart part;
        part.verdict = p.value(QStringLiteral("verdict")).toString();
        if (!read_whole(p, "number", part.number, 1) || !read_whole(p, "arrived", part.arrived, -1)
            || !read_whole(p, "arrived_ms", part.arrived_ms, -1)
            || !read_whole(p, "left", part.left, -1) || !read_whole(p, "verdict_frame", part.verdict_frame, -1)
            || !(part.verdict.isEmpty() || part.verdict == QLatin1String("OK") || part.verdict == QLatin1String("NG"))) {
            error = "segment.json has a part without its number, frames or a verdict of OK or NG";
            return false;
        }
        in.parts.push_back(part);
    }
    // Taken from the file as it stands, not worked out from the parts' verdicts.
    in.ng = o.value(QStringLiteral("ng")).toBool();
    in.codec = o.value(QStringLiteral("codec")).toString();
    in.cut = o.value(QStringLiteral("cut")).toString();
    info = std::move(in);
    return true;
}

struct FrameChecksum::State {
    XXH3_state_t *xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

FrameChecksum::FrameChecksum()
    : state_(std::make_unique<State>())
{
    // A newly created XXH3 state must be reset before the first update.
    reset();
}

FrameChecksum::~FrameChecksum() = default;

void FrameChecksum::reset()
{
    XXH3_64bits_reset(state_->xxh);
}

void FrameChecksum::add(const cv::Mat &bgr)
{
    // The bytes of pixels in one row, without the padding that a Mat may hold after them.
    const size_t row = size_t(bgr.cols) * bgr.elemSize();
    // The hash depends on the byte sequence, not on how it is split into updates, so one block and
    // row by row give the same value.
    if (bgr.isContinuous()) {
        XXH3_64bits_update(state_->xxh, bgr.data, row * size_t(bgr.rows));
        return;
    }
    for (int y = 0; y < bgr.rows; ++y)
        XXH3_64bits_update(state_->xxh, bgr.ptr(y), row);
}

// Taking the digest leaves the state as it is, so more frames may be added afterwards.
std::uint64_t FrameChecksum::value() const
{
    return XXH3_64bits_digest(state_->xxh);
}
