/*
 * Builds one JSON object as text, appending each key and value as it is called for, so nothing can
 * be changed once added. The typed methods format their value and pass it to raw(), which lets
 * key() place the comma; begin_object() and end_object() keep the nesting depth that str() uses to
 * close what is still open. Strings go through json_string(), which copies valid UTF-8 and escapes
 * the rest.
 */
#include "cli/json_line.h"

#include "cli/command_line.h"

#include <cmath>

namespace {

// The length of the UTF-8 sequence at `s[i]`, or 0 when it is none (cut short, overlong, a
// surrogate, beyond U+10FFFF).
size_t utf8_length(const std::string &s, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    size_t length;
    unsigned char low = 0x80, high = 0xbf;  // the second byte's range
    if (b < 0x80)
        return 1;
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
    if (b >= 0xc2 && b <= 0xdf)
        length = 2;
    else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        // After 0xe0 a second byte below 0xa0 would be overlong; after 0xed one above 0x9f would
        // be a surrogate.
        if (b == 0xe0)
            low = 0xa0;
        if (b == 0xed)
            high = 0x9f;
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        if (b == 0xf0)
            low = 0x90;
        if (b == 0xf4)
            high = 0x8f;
    } else
        return 0;
    // Checked before the later bytes are read, so a sequence cut off at the end is never read past
    // it.
    if (i + length > s.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf)
            return 0;
    return length;
}

void append_escape(std::string &out, unsigned code)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\u%04x", code);
    out += hex;
}

} // namespace

std::string json_string(const std::string &bytes)
{
    std::string out = "\"";
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: append_escape(out, c);
            }
            ++i;
        } else if (const size_t n = utf8_length(bytes, i)) {
            out.append(bytes, i, n);
            i += n;
        } else {
            append_escape(out, 0xdc00 + c);
            ++i;
        }
    }
    return out + "\"";
}

std::string seconds_text(double seconds)
{
    const long long ms = std::llround(seconds * 1000.0);
    // Negated as unsigned, since the lowest long long has no positive counterpart.
    const unsigned long long magnitude = ms < 0 ? 0ULL - static_cast<unsigned long long>(ms) : ms;
    std::string text = (ms < 0 ? "-" : "") + std::to_string(magnitude / 1000) + ".";
    // Adding 1000 keeps the leading zeros: 12.045 s is 12045 ms, 1045 without its first digit is
    // "045", and the result "12.045". For 15.3 the "300" is trimmed to "3".
    std::string fraction = std::to_string(1000 + magnitude % 1000).substr(1);
    while (fraction.size() > 1 && fraction.back() == '0')
        fraction.pop_back();
    return text + fraction;
}

JsonLine::JsonLine(const char *event)
    : text_("{")
{
    text(("event"), event);
}

void JsonLine::key(const char *name)
{
    // No comma after an opening brace: first_ marks a nested object's, and a text of length 1 the
    // outermost.
    if (first_)
        first_ = false;
    else if (text_.size() > 1)
        text_ += ',';
    text_ += json_string(name);
    text_ += ':';
}

JsonLine &JsonLine::raw(const char *name, const std::string &json)
{
    key(name);
    text_ += json;
    return *this;
}

JsonLine &JsonLine::text(const char *name, const std::string &value)
{
    return raw(name, json_string(value));
}

JsonLine &JsonLine::integer(const char *name, long long value)
{
    return raw(name, std::to_string(value));
}

JsonLine &JsonLine::number(const char *name, double value, int decimals)
{
    // JSON has no notation for NaN or infinity.
    if (!std::isfinite(value))
        return null(name);
    char formatted[64];
    std::snprintf(formatted, sizeof formatted, "%.*f", decimals, value);
    return raw(name, formatted);
}

JsonLine &JsonLine::seconds(const char *name, double value)
{
    return std::isfinite(value) ? raw(name, seconds_text(value)) : null(name);
}

JsonLine &JsonLine::boolean(const char *name, bool value)
{
    return raw(name, value ? "true" : "false");
}

JsonLine &JsonLine::null(const char *name)
{
    return raw(name, "null");
}

JsonLine &JsonLine::begin_object(const char *name)
{
    key(name);
    text_ += '{';
    ++open_;
    first_ = true;
    return *this;
}

JsonLine &JsonLine::end_object()
{
    // The outermost brace is left to str(), so a surplus call does nothing.
    if (open_ > 1) {
        text_ += '}';
        --open_;
        // An object closed while empty still needs a comma before the key that follows it.
        first_ = false;
    }
    return *this;
}

std::string JsonLine::str() const
{
    return text_ + std::string(size_t(open_), '}');
}

void JsonLine::write(std::FILE *out) const
{
    const std::string line = str() + '\n';
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

void write_start_line(std::FILE *out, const std::string &tool, const std::string &input)
{
    JsonLine("start").text("tool", tool).text("version", project_version()).text("input", input).write(out);
}
