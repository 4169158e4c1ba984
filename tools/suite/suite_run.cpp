/*
 * Runs the replay on one item in a process of its own and turns what it prints into an
 * `ItemResult`, which can be stored as JSON and read back. `run_item` first records the plan, then
 * prepares a scratch folder, starts the replay there, waits for it, and parses its output only
 * after it has ended. `plan_record` condenses what the item is judged with into a small object, so
 * that a stored result can be compared with a new plan. The report moves to its final place only
 * when the footage was judged. Apart from the caller's `child`, calls share state only through the
 * file system.
 */
#include "tools/suite/suite_run.h"

#include "core/segment_format.h"
#include "core/session_format.h"
#include "tools/tune/tune_command.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

// An unreadable or missing file gives an empty array, just as an empty file does; callers that
// must tell them apart check beforehand.
QByteArray file_bytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Without "event": the result file keeps each line's fields under the list it belongs to.
QJsonObject without_event(QJsonObject o)
{
    o.remove(QStringLiteral("event"));
    return o;
}

// The replay's own last word on stderr, without its name.
QString replay_reason(const QByteArray &err)
{
    // Each non-blank line replaces the one before, so the last one wins. "camera-check-replay:
    // cannot open x" followed by blank lines gives "cannot open x"; a line without the prefix is
    // taken whole.
    const QByteArray prefix = "camera-check-replay: ";
    QString last;
    for (const QByteArray &line : err.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.isEmpty())
            continue;
        last = QString::fromUtf8(l.startsWith(prefix) ? l.mid(prefix.size()) : l);
    }
    return last;
}

// A link to a folder is removed as a link, so that the contents of its target stay. A path that
// does not exist counts as success, which lets callers clear a place without testing it first.
bool remove_path(const QString &path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return !info.exists() || QFile::remove(path);
}

} // namespace

QJsonObject plan_record(const RunPlan &plan, const SuiteItem &item)
{
    // What the verdicts depend on, in the item's own terms (not absolute paths): results made
    // on another machine with the library mounted elsewhere are the same results.
    QCryptographicHash inputs(QCryptographicHash::Sha1);
    // Must choose the same Master.txt as `run_item` does, or the record would describe other
    // inputs than those the item was judged with.
    const bool library = item.library_values;
    inputs.addData(file_bytes(library && !plan.master.isEmpty() ? plan.master : item.master));
    inputs.addData(file_bytes(item.find));
    inputs.addData(file_bytes(item.expected));
    inputs.addData(item.options.join(QLatin1Char('\n')).toUtf8());
    const QFileInfo footage(item.footage);
    // Footage in a file counts by its name and size, so no video is read through here. A folder
    // gives -1 as its size and is described by its entries below.
    inputs.addData(footage.fileName().toUtf8() + QByteArray::number(footage.isFile() ? footage.size() : -1));
    // A folder (numbered images, a session, the segments of one as the ring keeps and deletes
    // them) by the names and sizes of what it holds; not a session's lock, nor its index, a
    // cache that readers may rebuild.
    if (footage.isDir()) {
        QStringList entries;
        QDirIterator it(item.footage, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            const QString name = it.fileName();
            if (name == QLatin1String(session_lock_file_name) || name.startsWith(QLatin1String(segment_index_file_name)))
                continue;
            entries << QDir(item.footage).relativeFilePath(it.filePath()) + QLatin1Char(' ')
                           + QString::number(it.fileInfo().size());
        }
        // A directory iterator promises no order; sorted, the same files give the same hash on
        // every machine.
        entries.sort();
        inputs.addData(entries.join(QLatin1Char('\n')).toUtf8());
    }
    // Only items with the library's values get the plan's settings in `run_item`, so only their
    // record changes with them. The replay's path and the timeout are not part of the record.
    QJsonArray settings;
    if (library)
        for (const auto &[index, value] : plan.settings)
            settings.append(QStringLiteral("%1=%2").arg(QLatin1String(config_value_name(index))).arg(value));
    QJsonObject o;
    o.insert(QStringLiteral("tune"), plan.tune);
    o.insert(QStringLiteral("set"), settings);
    o.insert(QStringLiteral("report"), plan.report);
    o.insert(QStringLiteral("inputs"), QString::fromLatin1(inputs.result().toHex()));
    return o;
}

// Ends in one of three ways: "failed" with a reason, "wrong" or "right". The calling thread is
// blocked until the replay has ended.
ItemResult run_item(const SuiteItem &item, const RunPlan &plan, const QString &report_folder,
                    std::atomic<pid_t> *child)
{
    ItemResult r;
    r.item = item.name;
    r.library_values = item.library_values;
    r.plan = plan_record(plan, item);
    // Set before the first check, so that each early return is a failure without saying so; only
    // the last lines change it. `failed` returns a copy of what has been filled in by then,
    // including lines already parsed.
    r.outcome = QStringLiteral("failed");
    const auto failed = [&r](const QString &why) {
        r.reason = why;
        return r;
    };
    if (!item.problem.isEmpty())
        return failed(item.problem);
    std::vector<bool> expected;
    std::string error;
    if (!read_expected_verdicts(QFile::encodeName(item.expected).toStdString(), expected, error))
        return failed(QString::fromStdString(error));
    r.parts_expected = static_cast<int>(expected.size());

    // The replay reads Master.txt and find.png from its working folder: a folder of its own
    // with the two the item is judged with.
    QTemporaryDir scratch;
    // Removed with all it holds when the function returns, so the output files must be read before
    // that and the replay must have ended.
    if (!scratch.isValid())
        return failed(QStringLiteral("cannot make a temporary folder"));
    const QString master = item.library_values && !plan.master.isEmpty() ? plan.master : item.master;
    if (!QFile::copy(master, scratch.filePath(QLatin1String(master_file_name))))
        return failed(QStringLiteral("cannot read ") + master);
    // A missing find.png is no error: the replay then runs without one. One that exists but cannot
    // be copied fails the item.
    if (QFileInfo(item.find).isFile() && !QFile::copy(item.find, scratch.filePath(QLatin1String(find_file_name))))
        return failed(QStringLiteral("cannot read ") + item.find);

    QStringList args = item.options;
    args << QStringLiteral("--expect") << item.expected;
    if (plan.tune)
        args << QStringLiteral("--tune");
    if (item.library_values)
        for (const auto &[index, value] : plan.settings)
            args << QStringLiteral("--set")
                 << QStringLiteral("%1=%2").arg(QLatin1String(config_value_name(index))).arg(value);
    // The report is written beside its final place and moved there once the replay has ended:
    // a replay killed midway (or one left running by a suite that was) never leaves half a
    // report under the item's name.
    const QString fresh_report = report_folder + QStringLiteral(".tmp-%1").arg(::getpid());
    // A process id can come round again, so a leftover of an earlier suite may bear this very
    // name; it is cleared first.
    if (plan.report) {
        remove_path(fresh_report);
        args << QStringLiteral("--report") << fresh_report;
    }
    args << item.footage;

    QProcess process;
    process.setWorkingDirectory(scratch.path());
    // Output goes to files rather than pipes, so what the replay wrote before being killed can
    // still be read, and it never blocks on a full pipe.
    process.setStandardOutputFile(scratch.filePath(QStringLiteral("out.jsonl")));
    process.setStandardErrorFile(scratch.filePath(QStringLiteral("err.txt")));
    process.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(plan.replay, args);
    if (!process.waitForStarted(30000))
        return failed(QStringLiteral("cannot start ") + plan.replay + QStringLiteral(": ") + process.errorString());
    if (child)
        child->store(static_cast<pid_t>(process.processId()));
    // Seconds become milliseconds, 90 giving 90000; -1 waits without limit.
    const bool ended = process.waitForFinished(plan.timeout_s > 0 ? plan.timeout_s * 1000 : -1);
    if (!ended) {
        // SIGTERM first: the replay removes its temporary folders as it ends; one that does not
        // end at that within a few seconds is killed.
        process.terminate();
        if (!process.waitForFinished(5000)) {
            // SIGKILL cannot be caught or ignored, so this wait needs no limit.
            process.kill();
            process.waitForFinished(-1);
        }
    }
    // Reset once the process has been waited for: its id may then go to an unrelated process,
    // which the caller must not signal.
    if (child)
        child->store(0);
    r.seconds = clock.nsecsElapsed() / 1e9;
    const QByteArray out = file_bytes(scratch.filePath(QStringLiteral("out.jsonl")));
    const QByteArray err = file_bytes(scratch.filePath(QStringLiteral("err.txt")));

    // A replay that ends neatly after SIGTERM still does not count as exited, since `ended` is
    // false: it gets status -1 and is marked `signalled`, as a crash is.
    const bool exited = ended && process.exitStatus() == QProcess::NormalExit;
    r.exit_status = exited ? process.exitCode() : -1;
    r.signalled = !exited;
    // Lines that are no JSON object, such as one cut off by a kill, parse to an empty object whose
    // event matches nothing, and are dropped. Of several summaries the last stays.
    for (const QByteArray &line : out.split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString event = o.value(QStringLiteral("event")).toString();
        if (event == QLatin1String("verdict"))
            r.verdicts.append(without_event(o));
        else if (event == QLatin1String("wrong"))
            r.wrong.append(without_event(o));
        else if (event == QLatin1String("window"))
            r.windows.append(without_event(o));
        else if (event == QLatin1String("summary"))
            r.summary = without_event(o);
    }
    // A replay that judged the footage ends with its summary, with status 0, or 1 when some
    // part was judged otherwise than expected.
    const bool judged = exited && (r.exit_status == 0 || r.exit_status == 1) && !r.summary.isEmpty();
    // The timeout is tested first because a timed-out replay also has `exited` false and would be
    // reported as a crash. Otherwise the reason joins status and last message, as in "exit status
    // 2: cannot open x".
    if (!judged) {
        remove_path(fresh_report);
        if (!ended)
            return failed(QStringLiteral("timed out after %1 s").arg(plan.timeout_s));
        if (!exited)
            return failed(QStringLiteral("the replay was killed by a signal or crashed"));
        const QString why = replay_reason(err);
        return failed(QStringLiteral("exit status %1%2").arg(r.exit_status).arg(why.isEmpty() ? QString()
                                                                                            : QStringLiteral(": ") + why));
    }
    // The old report goes first, since QDir's rename does not replace an existing folder. Both
    // names lie in the same parent folder, so this is a rename and not a copy. If it fails, the
    // item is "failed" although its verdicts are kept.
    if (plan.report) {
        if (!remove_path(report_folder) || !QDir().rename(fresh_report, report_folder))
            return failed(QStringLiteral("cannot move the report to ") + report_folder);
    }
    r.reason.clear();
    // Decided by the wrong lines, not by the exit status.
    r.outcome = r.wrong.isEmpty() ? QStringLiteral("right") : QStringLiteral("wrong");
    return r;
}

// The keys must match those in `result_from_json`. `signalled` is written only when true; its
// absence reads back as false.
QJsonObject result_json(const ItemResult &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("item"), r.item);
    o.insert(QStringLiteral("outcome"), r.outcome);
    o.insert(QStringLiteral("exit_status"), r.exit_status);
    if (r.signalled)
        o.insert(QStringLiteral("signalled"), true);
    o.insert(QStringLiteral("reason"), r.reason);
    o.insert(QStringLiteral("parts_expected"), r.parts_expected);
    o.insert(QStringLiteral("verdicts"), r.verdicts);
    o.insert(QStringLiteral("wrong"), r.wrong);
    o.insert(QStringLiteral("windows"), r.windows);
    o.insert(QStringLiteral("summary"), r.summary);
    o.insert(QStringLiteral("seconds"), r.seconds);
    o.insert(QStringLiteral("library_values"), r.library_values);
    o.insert(QStringLiteral("plan"), r.plan);
    return o;
}

// Only the item and the outcome are required, and `r` is untouched without them. Other missing
// fields take defaults: -1 for the exit status, otherwise 0, false or empty.
bool result_from_json(const QJsonObject &o, ItemResult &r)
{
    if (!o.value(QStringLiteral("item")).isString() || !o.value(QStringLiteral("outcome")).isString())
        return false;
    r.item = o.value(QStringLiteral("item")).toString();
    r.outcome = o.value(QStringLiteral("outcome")).toString();
    r.exit_status = o.value(QStringLiteral("exit_status")).toInt(-1);
    r.signalled = o.value(QStringLiteral("signalled")).toBool();
    r.reason = o.value(QStringLiteral("reason")).toString();
    r.parts_expected = o.value(QStringLiteral("parts_expected")).toInt();
    r.verdicts = o.value(QStringLiteral("verdicts")).toArray();
    r.wrong = o.value(QStringLiteral("wrong")).toArray();
    r.windows = o.value(QStringLiteral("windows")).toArray();
    r.summary = o.value(QStringLiteral("summary")).toObject();
    r.seconds = o.value(QStringLiteral("seconds")).toDouble();
    r.library_values = o.value(QStringLiteral("library_values")).toBool();
    r.plan = o.value(QStringLiteral("plan")).toObject();
    return true;
}

QString result_path(const QString &results, const QString &item)
{
    return results + QLatin1Char('/') + item + QStringLiteral(".json");
}

// `write_index` spells out the same ".report" suffix in its links, so the two must change
// together.
QString report_path(const QString &results, const QString &item)
{
    return results + QLatin1Char('/') + item + QStringLiteral(".report");
}

// Nothing replaces the old result until the commit succeeds, so a reader finds either the old or
// the new one, never half of one.
bool write_result(const QString &results, const ItemResult &r, std::string &error)
{
    QSaveFile file(result_path(results, r.item));  // a temporary file renamed over the old
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(result_json(r)).toJson()) < 0 || !file.commit()) {
        error = "cannot write " + result_path(results, r.item).toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

bool read_result(const QString &results, const QString &item, ItemResult &r)
{
    QFile file(result_path(results, item));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    // Text that is not valid JSON gives a document that is no object. The name inside must also
    // match, so a file copied from another item is not taken for this one's; `r` has been filled
    // by then, so callers must not use it after false.
    return doc.isObject() && result_from_json(doc.object(), r) && r.item == item;
}
