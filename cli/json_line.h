// The tools' JSON lines: one object a line, its keys in the order they are added, every
// string escaped, every time in seconds formatted one way.
#pragma once

#include <cstdio>
#include <string>

class JsonLine
{
public:
    // {"event":"<event>", ...
    explicit JsonLine(const char *event);

    // A string of bytes: escaped for JSON; bytes that are no UTF-8 (a path's, say) become
    // \udc80 ... \udcff, which Python's "surrogateescape" turns back into those bytes.
    JsonLine &text(const char *key, const std::string &value);
    JsonLine &integer(const char *key, long long value);
    // `decimals` after the point; null when not finite.
    JsonLine &number(const char *key, double value, int decimals = 3);
    JsonLine &seconds(const char *key, double value);  // a time: seconds_text()
    JsonLine &boolean(const char *key, bool value);
    JsonLine &null(const char *key);
    // A value already in JSON.
    JsonLine &raw(const char *key, const std::string &json);
    JsonLine &begin_object(const char *key);
    JsonLine &end_object();

    std::string str() const;  // the object, closed, without the newline
    // Writes the line and flushes, so that a reader (or GNU parallel) sees whole lines.
    void write(std::FILE *out) const;

private:
    void key(const char *name);
    std::string text_;
    int open_ = 1;
    bool first_ = false;
};

// A JSON string literal of `bytes`, quotes included, escaped as JsonLine::text does.
std::string json_string(const std::string &bytes);

// Seconds as every line and page gives a time: to the millisecond, without the zeros after
// the first decimal ("15.3", "12.345", "3600.0"), so that a tick's time reads as it always has.
std::string seconds_text(double seconds);

// The first line of a run: {"event":"start","tool":...,"version":...,"input":...}, naming the
// input as the command line gave it.
void write_start_line(std::FILE *out, const std::string &tool, const std::string &input);
