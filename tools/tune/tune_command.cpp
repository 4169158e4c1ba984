#include "tools/tune/tune_command.h"

#include "core/master_file.h"
#include "tools/tune/tune_sweep.h"

#include <QFile>
#include <opencv2/core.hpp>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>

bool read_expected_verdicts(const QString &path, std::vector<bool> &verdicts, std::string &error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = "cannot read the --expect file " + path.toStdString();
        return false;
    }
    int number = 0;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        ++number;
        if (line.isEmpty())
            continue;
        if (line != "OK" && line != "NG") {
            error = path.toStdString() + ":" + std::to_string(number) + ": OK or NG expected, not \""
                  + line.left(40).toStdString() + "\"";
            return false;
        }
        verdicts.push_back(line == "OK");
    }
    return true;
}

int usable_cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return 1;
}

namespace {

const char *kind_name(bool ok)
{
    return ok ? "\"OK\"" : "\"NG\"";
}

void print_wrong_parts(const TuneTrace &t, const std::vector<bool> &expected, std::FILE *out)
{
    const size_t n = std::max(expected.size(), t.verdicts.size());
    for (size_t i = 0; i < n; ++i) {
        const bool have_expected = i < expected.size(), have_counted = i < t.verdicts.size();
        if (have_expected && have_counted && expected[i] == t.verdicts[i].ok)
            continue;
        std::fprintf(out, "{\"event\":\"wrong\",\"part\":%zu,\"expected\":%s,\"verdict\":%s", i + 1,
                     have_expected ? kind_name(expected[i]) : "null",
                     have_counted ? kind_name(t.verdicts[i].ok) : "null");
        if (have_counted) {
            const size_t tick = static_cast<size_t>(t.verdicts[i].tick);
            const long long m = t.tick_number[tick];
            if (i < t.verdict_seconds.size())
                std::fprintf(out, ",\"frame\":%lld,\"time\":%.3f", t.tick_last_frame[tick], t.verdict_seconds[i]);
            else
                std::fprintf(out, ",\"frame\":%lld,\"time\":%lld.%lld", t.tick_last_frame[tick], m / 10, m % 10);
        }
        std::fprintf(out, "}\n");
    }
}

void print_window(const TuneWindow &w, bool with_expected, std::FILE *out)
{
    std::fprintf(out, "{\"event\":\"window\",\"setting\":\"%s\",\"value\":%lld,", config_value_name(w.setting.index),
                 w.value);
    if (w.found)
        std::fprintf(out, "\"low\":%lld,\"high\":%lld", w.low, w.high);
    else
        std::fprintf(out, "\"low\":null,\"high\":null");
    if (with_expected && !w.keeps)
        std::fprintf(out, ",\"judged_wrong\":true");
    std::fprintf(out, "}\n");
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

void print_table(const std::vector<TuneWindow> &windows, std::FILE *err)
{
    constexpr int bar = 40;
    std::fprintf(err, "%-16s %8s %8s %8s  %-11s %s\n", "setting", "value", "low", "high", "range", "window");
    for (const TuneWindow &w : windows) {
        const double range = std::max(1.0, double(w.range_high - w.range_low));
        const auto at = [&](long long v) {
            return std::clamp(static_cast<int>((double(v - w.range_low) / range) * (bar - 1) + 0.5), 0, bar - 1);
        };
        std::string line(bar, '.');
        if (w.found)
            for (int i = at(w.low); i <= at(w.high); ++i)
                line[static_cast<size_t>(i)] = '#';
        line[static_cast<size_t>(at(w.value))] = '|';
        const std::string range_text = std::to_string(w.range_low) + ".." + std::to_string(w.range_high);
        char low[24] = "-", high[24] = "-";
        if (w.found) {
            std::snprintf(low, sizeof low, "%lld", w.low);
            std::snprintf(high, sizeof high, "%lld", w.high);
        }
        std::fprintf(err, "%-16s %8lld %8s %8s  %-11s [%s]%s\n", config_value_name(w.setting.index), w.value, low,
                     high, range_text.c_str(), line.c_str(),
                     !w.keeps ? "  judged wrong here" : narrow(w) ? "  margin under 10 %" : "");
    }
    std::fflush(err);
}

} // namespace

bool report_tune(const TuneTrace &trace, bool tune, const std::vector<bool> *expected, std::FILE *out,
                 std::FILE *terminal, std::string &error, std::vector<ReportWindow> *page)
{
    if (expected)
        print_wrong_parts(trace, *expected, out);
    std::fflush(out);
    if (!tune)
        return true;
    if (!trace.error.empty() || !trace.unrunnable.empty()) {
        error = "cannot tune: " + (trace.error.empty() ? trace.unrunnable : trace.error);
        return false;
    }

    std::mutex lock;
    const auto started = std::chrono::steady_clock::now();
    const auto progress = [&](int done, int total) {
        if (!terminal)
            return;
        std::lock_guard<std::mutex> hold(lock);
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
    const std::vector<bool> target = expected ? *expected : counted_kinds(trace);
    bool made = false;
    try {
        made = tune_windows(trace, target, usable_cores(), progress, windows, error);
    } catch (const std::bad_alloc &) {
        error = "out of memory";
    } catch (const cv::Exception &e) {
        error = e.code == cv::Error::StsNoMem ? "out of memory" : e.what();
    }
    if (!made) {
        error = "cannot tune: " + error;
        return false;
    }
    for (const TuneWindow &w : windows)
        print_window(w, expected != nullptr, out);
    std::fflush(out);
    if (terminal)
        print_table(windows, terminal);
    if (page)
        for (const TuneWindow &w : windows)
            page->push_back({config_value_name(w.setting.index), w.value, w.range_low, w.range_high, w.keeps, w.found,
                             w.low, w.high});
    return true;
}
