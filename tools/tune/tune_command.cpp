#include "tools/tune/tune_command.h"

#include "tools/replay/replay_lines.h"
#include "tools/replay/replay_stderr.h"
#include "core/master_file.h"
#include "tools/tune/tune_sweep.h"

#include <QFile>
#include <opencv2/core.hpp>

#include <sched.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <mutex>
#include <new>

namespace {

// The bytes as a reader can tell them apart: printable ASCII as it is, any other byte as \xNN,
// so that a NUL, a stray control byte or a byte-order mark shows in the message.
std::string visible_bytes(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : bytes) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            shown += c;
        } else {
            shown += "\\x";
            shown += hex[b >> 4];
            shown += hex[b & 15];
        }
    }
    return shown;
}

} // namespace

bool read_expected_verdicts(const std::string &path, std::vector<bool> &verdicts, std::string &error)
{
    // The path's own bytes, whatever the locale makes of them, in the message too.
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read the --expect file " + path;
        return false;
    }
    int number = 0;
    // A line is "OK" or "NG": a longer one is wrong whatever follows, so none is read whole.
    char buffer[256];
    bool ok = true;
    bool line_start = true;
    while (ok && (std::memset(buffer, 0, sizeof buffer), std::fgets(buffer, sizeof buffer, file))) {
        size_t length = std::strlen(buffer);
        // strlen stops at a NUL within the line: take the bytes up to the newline fgets read
        // (the buffer was cleared, so a newline in it is this line's).
        const char *newline = static_cast<const char *>(std::memchr(buffer, '\n', sizeof buffer - 1));
        if (newline && size_t(newline - buffer) >= length)
            length = size_t(newline - buffer) + 1;
        else if (!newline)  // the last line, or a long one: up to the last byte that is not a NUL
            for (size_t i = sizeof buffer - 1; i > length; --i)
                if (buffer[i - 1] != '\0') {
                    length = i;
                    break;
                }
        const bool whole = length > 0 && buffer[length - 1] == '\n';
        if (!line_start) {  // the rest of a line already refused would have stopped us
            line_start = whole;
            continue;
        }
        ++number;
        line_start = whole;
        const QByteArray line = QByteArray(buffer, int(length)).trimmed();
        if (line.isEmpty())
            continue;
        if (line.startsWith("\xEF\xBB\xBF")) {
            error = path + ":" + std::to_string(number)
                  + ": begins with a byte-order mark (bytes EF BB BF); save the file without it";
            ok = false;
        } else if (line != "OK" && line != "NG") {
            error = path + ":" + std::to_string(number) + ": OK or NG expected, not \"" + visible_bytes(line.left(40))
                  + "\"";
            ok = false;
        } else {
            verdicts.push_back(line == "OK");
        }
    }
    std::fclose(file);
    return ok;
}

int usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return 1;
}

// One line per part judged otherwise than expected: by arrival, its verdict's frame and time,
// or where it was when it was never judged.
long long print_wrong_parts(const std::vector<TrackedPart> &parts, const std::vector<bool> &expected,
                            const std::vector<double> *verdict_seconds, std::FILE *out,
                            const std::vector<long long> *numbers)
{
    long long wrong = 0;
    const size_t n = std::max(expected.size(), parts.size());
    const auto kind = [](JsonLine &line, const char *key, bool given, bool ok) {
        if (given)
            line.text(key, ok ? "OK" : "NG");
        else
            line.null(key);
    };
    for (size_t i = 0; i < n; ++i) {
        if (!judged_wrong_at(parts, expected, i))
            continue;
        const bool have_expected = i < expected.size();
        const TrackedPart *part = i < parts.size() ? &parts[i] : nullptr;
        ++wrong;
        const bool judged = part && part->judged();
        JsonLine line("wrong");
        line.integer("part", numbers && i < numbers->size() ? (*numbers)[i] : static_cast<long long>(i + 1));
        kind(line, "expected", have_expected, have_expected && expected[i]);
        kind(line, "verdict", judged, judged && part->verdict == 1);
        if (judged) {
            // A session's verdicts are at its own clock's times, footage's at the tick's.
            const size_t v = static_cast<size_t>(part->verdict_index);
            line.integer("frame", part->verdict_frame)
                .seconds("time", verdict_seconds && v < verdict_seconds->size() ? (*verdict_seconds)[v]
                                                                                : tick_seconds(part->verdict_tick));
        } else if (part) {
            // Never judged: where the part was, by the presence channel.
            line.integer("frame", part->arrived).integer("arrived", part->arrived);
            if (part->left >= 0)
                line.integer("left", part->left);
            else
                line.null("left");
        }
        line.write(out);
    }
    return wrong;
}

namespace {

void print_window(const TuneWindow &w, bool with_expected, std::FILE *out)
{
    JsonLine line("window");
    line.text("setting", config_value_name(w.setting.index)).integer("value", w.value);
    if (w.found)
        line.integer("low", w.low).integer("high", w.high);
    else
        line.null("low").null("high");
    if (with_expected && !w.keeps)
        line.boolean("judged_wrong", true);
    line.write(out);
}

// A margin under a tenth of the range on a side where some value of the range changes the
// verdicts; a window that reaches the end of the range has none there.
bool narrow(const TuneWindow &w)
{
    const double range = double(w.range_high - w.range_low);
    if (!w.found || !w.keeps || range <= 0)
        return true;
    return (w.low > w.range_low && double(w.value - w.low) < 0.1 * range)
        || (w.high < w.range_high && double(w.high - w.value) < 0.1 * range);
}

} // namespace

const char tune_table_legend[] = "marks: # window  . outside it  | in force  ! margin under 10 %  x judged wrong";

std::string tune_table(const std::vector<TuneWindow> &windows, int columns)
{
    struct Row {
        std::string cells[5];  // setting, value, low, high, range
        const TuneWindow *window;
    };
    std::vector<Row> rows;
    size_t widths[5] = {0, 0, 0, 0, 0};
    const Row header{{"setting", "value", "low", "high", "range"}, nullptr};
    const auto widen = [&](const Row &row) {
        for (size_t i = 0; i < 5; ++i)
            widths[i] = std::max(widths[i], row.cells[i].size());
    };
    widen(header);
    for (const TuneWindow &w : windows) {
        rows.push_back({{config_value_name(w.setting.index), std::to_string(w.value), w.found ? std::to_string(w.low) : "-",
                         w.found ? std::to_string(w.high) : "-",
                         std::to_string(w.range_low) + ".." + std::to_string(w.range_high)},
                        &w});
        widen(rows.back());
    }
    // The cells, a space after each, the bar in brackets, a space and the flag: the bar takes
    // what the terminal leaves, within bounds that keep it readable.
    const size_t fixed = widths[0] + widths[1] + widths[2] + widths[3] + widths[4] + 5 + 2 + 2;
    const int bar = std::clamp(columns - static_cast<int>(fixed), 10, 40);
    const auto cells = [&](const Row &row) {
        std::string line;
        for (size_t i = 0; i < 5; ++i) {
            const std::string padding(widths[i] - row.cells[i].size(), ' ');
            // Names and ranges read from the left, numbers from the right.
            line += (i == 0 || i == 4) ? row.cells[i] + padding : padding + row.cells[i];
            line += ' ';
        }
        return line;
    };

    std::string table = cells(header) + "window\n";
    for (const Row &row : rows) {
        const TuneWindow &w = *row.window;
        const double range = std::max(1.0, double(w.range_high - w.range_low));
        const auto at = [&](long long v) {
            return std::clamp(static_cast<int>((double(v - w.range_low) / range) * (bar - 1) + 0.5), 0, bar - 1);
        };
        std::string line(static_cast<size_t>(bar), '.');
        if (w.found)
            for (int i = at(w.low); i <= at(w.high); ++i)
                line[static_cast<size_t>(i)] = '#';
        line[static_cast<size_t>(at(w.value))] = '|';
        const char *flag = !w.keeps ? " x" : narrow(w) ? " !" : "";
        table += cells(row) + "[" + line + "]" + flag + "\n";
    }
    return table + tune_table_legend + "\n";
}

int terminal_columns(std::FILE *terminal)
{
    struct winsize size {};
    if (terminal && ::ioctl(fileno(terminal), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    bool ok = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &ok);
    return ok && columns > 0 ? columns : 80;
}

bool report_tune(const TuneTrace &trace, bool tune, const std::vector<bool> *expected, std::FILE *out,
                 std::FILE *terminal, std::string &error, std::vector<ReportWindow> *page)
{
    if (!tune)
        return true;
    if (!trace.error.empty() || !trace.unrunnable.empty()) {
        error = "cannot tune: " + (trace.error.empty() ? trace.unrunnable : trace.error);
        return false;
    }

    std::mutex lock;
    int shown = 0;
    const auto started = std::chrono::steady_clock::now();
    const auto progress = [&](int done, int total) {
        if (!terminal)
            return;
        std::lock_guard<std::mutex> hold(lock);
        // Threads that finish together may report out of order: the line only counts up, and
        // ends once, so the table starts on a line of its own.
        if (done <= shown)
            return;
        shown = done;
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(terminal, "\rtune: %d/%d settings, %.1f s", done, total, s);
        if (done == total)
            std::fputc('\n', terminal);
        std::fflush(terminal);
    };
    if (terminal) {
        std::fprintf(terminal, "tune: 12 settings on %zu distinct frames, %d threads\n", trace.distinct.size(),
                     usable_cores());
        std::fflush(terminal);
    }
    std::vector<TuneWindow> windows;
    bool made = false;
    try {
        if (!trace.stream)
            error = "the replay kept no pictures";
        else
            made = trace.stream->finish(trace, progress, windows, error);
    } catch (const std::bad_alloc &) {
        error = "out of memory";
    } catch (const cv::Exception &e) {
        error = e.code == cv::Error::StsNoMem ? "out of memory" : e.what();
    }
    if (!made) {
        error = "cannot tune: " + error;
        return false;
    }
    // What the windows cost, for the benchmarks: each search is a template match of a picture
    // no earlier one had.
    std::FILE *stats = terminal ? terminal : qEnvironmentVariableIsSet("CAMERA_CHECK_TUNE_STATS") ? replay_stderr() : nullptr;
    if (stats) {
        std::fprintf(stats, "tune: %lld template matches on %zu distinct pictures\n", trace.stream->searches(),
                     trace.distinct.size());
        std::fflush(stats);
    }
    for (const TuneWindow &w : windows)
        print_window(w, expected != nullptr, out);
    std::fflush(out);
    if (terminal) {
        std::fputs(tune_table(windows, terminal_columns(terminal)).c_str(), terminal);
        std::fflush(terminal);
    }
    if (page)
        for (const TuneWindow &w : windows)
            page->push_back({config_value_name(w.setting.index), w.value, w.range_low, w.range_high, w.keeps, w.found,
                             w.low, w.high});
    return true;
}
