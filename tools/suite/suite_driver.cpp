/*
 * Replays the items of a library on several worker threads, keeping one result file and possibly a
 * report folder per item, so that an interrupted run can be taken up again. The workers draw items
 * from a shared list under one mutex, while the calling thread waits and prints progress. Each
 * worker lends its replay a slot in a global table of process ids, which the signal handler reads
 * to end the children. Merging works on the same files later: it compares the results without
 * their timings and copies the agreeing ones into one folder.
 */
#include "tools/suite/suite_driver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace {

// The replays running now, one slot per worker, for the signal handler to end.
constexpr size_t max_jobs = 256;
// Global because a signal handler takes no context, and atomic because workers and handler touch
// it at the same time. Slot j belongs to worker j of run_items.
std::array<std::atomic<pid_t>, max_jobs> running_replays{};

// After passing SIGTERM on, it restores the default action and raises the signal again, so the
// suite still dies of that signal and its parent can see so.
void end_replays(int signal)
{
    for (std::atomic<pid_t> &pid : running_replays) {
        const pid_t p = pid.load();
        // An empty slot holds 0, and kill() with 0 would signal the suite's whole process group.
        if (p > 0)
            ::kill(p, SIGTERM);  // the replay removes its temporary folders and ends
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// A report folder that a replay of a process now gone was writing: "NAME.report.tmp-PID".
void remove_stale_reports(const QString &results)
{
    for (const QFileInfo &f : QDir(results).entryInfoList({QStringLiteral("*.report.tmp-*")}, QDir::Dirs | QDir::Hidden)) {
        bool number = false;
        // For "A.report.tmp-123" the last section is "123"; a suffix that is no number clears
        // `number` and the folder stays.
        const pid_t pid = static_cast<pid_t>(f.fileName().section(QStringLiteral(".tmp-"), -1).toLongLong(&number));
        // Signal 0 delivers nothing, it only asks whether the process can be signalled.
        if (number && pid > 0 && ::kill(pid, 0) != 0)
            QDir(f.absoluteFilePath()).removeRecursively();
    }
}

// 3725 seconds give "1:02:05", 65 give "1:05"; a negative time counts as 0.
QString clock_text(double seconds)
{
    const long long s = std::llround(std::max(0.0, seconds));
    return s >= 3600 ? QStringLiteral("%1:%2:%3").arg(s / 3600).arg(s / 60 % 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Only files are walked, with their folders made on the way, so an empty subfolder is not copied.
// False at the first file that fails, leaving those copied before it.
bool copy_tree(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(path);
        QDir().mkpath(QFileInfo(target).absolutePath());
        // QFile::copy refuses to overwrite, so the old file has to go first.
        QFile::remove(target);
        if (!QFile::copy(path, target))
            return false;
    }
    return true;
}

} // namespace

bool finished_item(const QString &results, const SuiteItem &item, const RunPlan &plan)
{
    ItemResult done;
    if (!read_result(results, item.name, done) || done.plan != plan_record(plan, item))
        return false;
    return !done.signalled;
}

void end_replays_with_suite()
{
    for (const int s : {SIGINT, SIGTERM, SIGHUP})
        ::signal(s, end_replays);
}

bool run_items(const SuiteLibrary &library, const QStringList &items, const RunPlan &plan, const QString &results,
               int jobs, std::FILE *terminal, std::string &error)
{
    if (!QDir().mkpath(results)) {
        error = "cannot make the results folder " + results.toStdString();
        return false;
    }
    // Done before any worker starts, while this run has no report of its own in the making.
    remove_stale_reports(results);
    std::vector<const SuiteItem *> todo;
    for (const SuiteItem &item : library.items) {
        if (!items.isEmpty() && !items.contains(item.name))
            continue;
        if (finished_item(results, item, plan))
            continue;  // left as it is, file and report
        todo.push_back(&item);
    }
    // The upper bound keeps every slot number inside running_replays. The second limit starts no
    // more threads than there are items, but at least one, which returns at once when nothing is
    // to do.
    jobs = std::clamp<int>(jobs, 1, static_cast<int>(max_jobs));
    jobs = std::min<int>(jobs, std::max<int>(1, static_cast<int>(todo.size())));

    std::mutex lock;
    std::condition_variable changed;
    // Guarded by `lock`, as is write_error. `next` counts the items handed out and `finished`
    // those done, so their difference is the number running.
    size_t next = 0, finished = 0, failed = 0;
    std::string write_error;
    const auto started = std::chrono::steady_clock::now();
    const auto worker = [&](size_t slot) {
        for (;;) {
            const SuiteItem *item = nullptr;
            {
                std::lock_guard<std::mutex> hold(lock);
                // After a write error no new item is handed out, but replays already running still
                // finish and try to store their results.
                if (next == todo.size() || !write_error.empty())
                    return;
                item = todo[next++];
            }
            // Runs outside the lock; holding it here would let only one replay run at a time.
            const ItemResult r = run_item(*item, plan, report_path(results, item->name), &running_replays[slot]);
            std::string e;
            const bool written = write_result(results, r, e);
            std::lock_guard<std::mutex> hold(lock);
            ++finished;
            failed += r.outcome == QLatin1String("failed") ? 1 : 0;
            if (!written && write_error.empty())
                write_error = e;
            changed.notify_all();
        }
    };
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j)
        workers.emplace_back(worker, static_cast<size_t>(j));
    {
        std::unique_lock<std::mutex> hold(lock);
        // Goes on while an item is running or waiting. After a write error items may wait forever,
        // so the loop then leaves as soon as none is running: with 10 items, next = 4 and finished
        // = 4.
        while (finished < next || next < todo.size()) {
            if (!write_error.empty() && finished == next)
                break;
            // The timeout refreshes the clock each second even when no item ends; an early wake-up
            // does no harm, since the condition is tested again.
            changed.wait_for(hold, std::chrono::seconds(1));
            if (!terminal)
                continue;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const size_t running = next - finished;
            // The items still to run at the rate of those done; before the first, unknown.
            const QString left = finished == 0 ? QStringLiteral("?")
                                               : clock_text(elapsed / double(finished) * double(todo.size() - finished));
            // The carriage return rewrites the same line, and the trailing spaces cover the end of
            // a longer one. With 3 of 12 items done after 60 seconds, the time left is 60 / 3 * 9
            // = 180 seconds, "3:00".
            std::fprintf(terminal, "\rsuite: %zu/%zu items, %zu running, %zu failed, %s elapsed, %s left   ", finished,
                         todo.size(), running, failed, clock_text(elapsed).toUtf8().constData(),
                         left.toUtf8().constData());
            std::fflush(terminal);
        }
    }
    // The workers hold references to this function's locals, so they must end before it returns;
    // after that write_error can be read without the lock.
    for (std::thread &t : workers)
        t.join();
    if (terminal && !todo.empty()) {
        std::fputc('\n', terminal);
        std::fflush(terminal);
    }
    if (!write_error.empty()) {
        error = write_error;
        return false;
    }
    return true;
}

std::vector<ItemResult> library_results(const SuiteLibrary &library, const QString &results, QStringList &missing)
{
    std::vector<ItemResult> found;
    for (const SuiteItem &item : library.items) {
        ItemResult r;
        if (read_result(results, item.name, r))
            found.push_back(r);
        else
            missing << item.name;
    }
    return found;
}

QJsonObject comparable(const ItemResult &r)
{
    // Works on the JSON form, so every other field that result_json writes takes part in the
    // comparison.
    QJsonObject o = result_json(r);
    o.remove(QStringLiteral("seconds"));
    QJsonObject summary = o.value(QStringLiteral("summary")).toObject();
    summary.remove(QStringLiteral("ms_per_frame"));
    o.insert(QStringLiteral("summary"), summary);
    return o;
}

bool merge_results(const SuiteLibrary &library, const QStringList &from, const QString &into, std::string &error)
{
    if (!QDir().mkpath(into)) {
        error = "cannot make the results folder " + into.toStdString();
        return false;
    }
    // Resolved after mkpath, because the canonical path of a folder that does not exist is empty.
    // It lets `into` be recognised among `from` even through a link.
    const QString target = QFileInfo(into).canonicalFilePath();
    for (const QString &folder : from)
        if (!QFileInfo(folder).isDir()) {
            error = "no results folder " + folder.toStdString();
            return false;
        }
    for (const SuiteItem &item : library.items) {
        QString source;
        ItemResult chosen;
        for (const QString &folder : from) {
            ItemResult r;
            if (!read_result(folder, item.name, r))
                continue;
            // The first folder holding the item becomes its source, and later ones must agree with
            // it. Items are merged one by one, so those before a disagreement are already in
            // `into`.
            if (source.isEmpty()) {
                source = folder;
                chosen = r;
            } else if (comparable(r) != comparable(chosen)) {
                error = "the results of " + item.name.toStdString() + " in " + source.toStdString() + " and "
                      + folder.toStdString() + " differ";
                return false;
            }
        }
        if (source.isEmpty() || QFileInfo(source).canonicalFilePath() == target)
            continue;
        ItemResult there;
        if (read_result(into, item.name, there) && comparable(there) == comparable(chosen))
            continue;  // the same result is there already: left untouched
        const QString report = report_path(source, item.name);
        if (QFileInfo(report).isDir()) {
            // Clears the old report first, since copy_tree would leave files in it that the new
            // one lacks.
            QDir(report_path(into, item.name)).removeRecursively();
            if (!copy_tree(report, report_path(into, item.name))) {
                error = "cannot copy " + report.toStdString() + " into " + into.toStdString();
                return false;
            }
        }
        // Written after the report, so that a failed copy returns before the new result stands in
        // `into`.
        if (!write_result(into, chosen, error))
            return false;
    }
    return true;
}
