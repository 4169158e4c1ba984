// camera-check-suite: every item of a footage library judged by its own camera-check-replay
// process, the results kept in a folder that later runs resume and other runs merge into.
#include "tools/suite/suite_driver.h"
#include "tools/suite/suite_library.h"
#include "tools/suite/suite_results.h"
#include "tools/suite/suite_suggest.h"
#include "tools/tune/tune_command.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>

namespace {

enum ExitStatus {
    AllRight = 0,
    SomeWrong = 1,
    Usage = 2,
    NoLibrary = 3,
    CannotWrite = 4,
    Incomplete = 5,
};

const char usage_text[] =
    "Usage: camera-check-suite [options] LIBRARY\n"
    "       camera-check-suite [options] LIBRARY --item NAME\n"
    "       camera-check-suite [options] LIBRARY --merge DIR...\n"
    "\n"
    "Judges every item of a footage library with camera-check-replay (the one beside this\n"
    "program), each in a process of its own, and prints one JSON object a line on stdout.\n"
    "LIBRARY is a folder with one subfolder per item. An item holds one footage (a video file,\n"
    "a folder of numbered images or a session folder) and expected.txt (one OK or NG a line, a\n"
    "line per part); optionally its own Master.txt and find.png (else the library's, at its top)\n"
    "and options.txt (replay options, one a line, such as --show-teach off; else the library's).\n"
    "\n"
    "  -j, --jobs N         replays at once (default: the cores this process may use)\n"
    "  --results DIR        the results folder (default: results): NAME.json and the report\n"
    "                       NAME.report/ per item, index.html linking them. An item that has a\n"
    "                       result for the same inputs and options is not run again\n"
    "  --junit FILE         also write JUnit XML: a test case per item, a failure per part\n"
    "                       judged wrong, an error for an item that could not be judged\n"
    "  --timeout SECONDS    fail an item whose replay runs longer (default: no limit)\n"
    "  --tune               each item's windows, and per setting the joint window of the items\n"
    "                       judged with the library's Master.txt and find.png\n"
    "  --suggest FILE       write to FILE a Master.txt whose tunable values lie where the\n"
    "                       smallest margin over those items is largest, then judge the library\n"
    "                       with it; or say that no such values were found and which items\n"
    "                       conflict\n"
    "  --item NAME          judge only that item into the results folder (one step of a run\n"
    "                       spread over processes or machines)\n"
    "  --merge DIR...       combine the results folders DIR... into the results folder\n"
    "  --help               show this text\n"
    "\n"
    "Output:\n"
    "  {\"event\":\"item\",\"item\":NAME,\"outcome\":\"right\"|\"wrong\"|\"failed\",\"parts\":P,\"judged\":J,\n"
    "   \"wrong\":W,\"exit_status\":S,\"reason\":R,\"seconds\":T}\n"
    "  {\"event\":\"window\",\"setting\":S,\"value\":V,\"low\":L,\"high\":H,\"low_item\":A,\"high_item\":B}\n"
    "      with --tune: L and H the joint window; A and B the items that set its ends (null\n"
    "      where the setting's range does). No window: \"low\" and \"high\" null and \"conflict\"\n"
    "      the items that no value of the setting alone judges right together\n"
    "  {\"event\":\"summary\",\"items\":N,\"right\":A,\"wrong\":B,\"failed\":C,\"run\":R,\"results\":DIR}\n"
    "\n"
    "Exit status: 0 every item judged as expected, 1 some item judged otherwise or not judged,\n"
    "2 usage error, 3 the library cannot be read, 4 the results, the JUnit file or FILE cannot\n"
    "be written, 5 results missing or disagreeing in a merge.\n";

void fail(const std::string &message)
{
    std::fprintf(stderr, "camera-check-suite: %s\n", message.c_str());
}

void print_line(const QJsonObject &o, const QStringList &order)
{
    // A fixed key order: "event" first, then as listed.
    QByteArray line = "{";
    for (const QString &key : order) {
        if (!o.contains(key))
            continue;
        if (line.size() > 1)
            line += ',';
        line += QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + ':';
        line += QJsonDocument(QJsonArray{o.value(key)}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
    }
    line += "}\n";
    std::fputs(line.constData(), stdout);
    std::fflush(stdout);
}

QJsonValue name_or_null(const QString &s)
{
    return s.isEmpty() ? QJsonValue() : QJsonValue(s);
}

void print_item(const ItemResult &r)
{
    QJsonObject o;
    o.insert(QStringLiteral("event"), QStringLiteral("item"));
    o.insert(QStringLiteral("item"), r.item);
    o.insert(QStringLiteral("outcome"), r.outcome);
    o.insert(QStringLiteral("parts"), r.parts_expected);
    o.insert(QStringLiteral("judged"), r.verdicts.size());
    o.insert(QStringLiteral("wrong"), r.wrong.size());
    o.insert(QStringLiteral("exit_status"), r.exit_status);
    o.insert(QStringLiteral("reason"), name_or_null(r.reason));
    o.insert(QStringLiteral("seconds"), std::round(r.seconds * 1000) / 1000);
    print_line(o, {QStringLiteral("event"), QStringLiteral("item"), QStringLiteral("outcome"), QStringLiteral("parts"),
                   QStringLiteral("judged"), QStringLiteral("wrong"), QStringLiteral("exit_status"),
                   QStringLiteral("reason"), QStringLiteral("seconds")});
}

void print_window(const JointWindow &w)
{
    QJsonObject o;
    o.insert(QStringLiteral("event"), QStringLiteral("window"));
    o.insert(QStringLiteral("setting"), w.setting);
    o.insert(QStringLiteral("value"), w.value);
    o.insert(QStringLiteral("low"), w.found ? QJsonValue(w.low) : QJsonValue());
    o.insert(QStringLiteral("high"), w.found ? QJsonValue(w.high) : QJsonValue());
    if (w.found) {
        o.insert(QStringLiteral("low_item"), name_or_null(w.low_item));
        o.insert(QStringLiteral("high_item"), name_or_null(w.high_item));
        if (!w.holds())
            o.insert(QStringLiteral("judged_wrong"), true);
    } else {
        o.insert(QStringLiteral("conflict"), QJsonArray::fromStringList(w.conflict));
    }
    print_line(o, {QStringLiteral("event"), QStringLiteral("setting"), QStringLiteral("value"), QStringLiteral("low"),
                   QStringLiteral("high"), QStringLiteral("low_item"), QStringLiteral("high_item"),
                   QStringLiteral("judged_wrong"), QStringLiteral("conflict")});
}

struct Options {
    QString library;
    QStringList merge;
    QString results = QStringLiteral("results");
    QString junit;
    QString suggest;
    QString item;
    int jobs = 0;
    int timeout_s = 0;
    bool tune = false;
    bool help = false;
};

int parse_options(const QStringList &arguments, Options &options)
{
    QCommandLineParser parser;
    const QCommandLineOption jobs(QStringList{QStringLiteral("j"), QStringLiteral("jobs")}, QString(),
                                  QStringLiteral("N"));
    const QCommandLineOption results(QStringLiteral("results"), QString(), QStringLiteral("DIR"));
    const QCommandLineOption junit(QStringLiteral("junit"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption timeout(QStringLiteral("timeout"), QString(), QStringLiteral("SECONDS"));
    const QCommandLineOption tune(QStringLiteral("tune"));
    const QCommandLineOption suggest(QStringLiteral("suggest"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption item(QStringLiteral("item"), QString(), QStringLiteral("NAME"));
    const QCommandLineOption merge(QStringLiteral("merge"));
    const QCommandLineOption help(QStringList{QStringLiteral("help"), QStringLiteral("h")});
    parser.addOptions({jobs, results, junit, timeout, tune, suggest, item, merge, help});
    if (!parser.parse(arguments)) {
        fail(parser.errorText().toStdString());
        return Usage;
    }
    if (parser.isSet(help)) {
        options.help = true;
        return AllRight;
    }
    const auto number = [&](const QCommandLineOption &o, int low, int &value) {
        if (!parser.isSet(o))
            return true;
        bool ok = false;
        value = parser.value(o).toInt(&ok);
        if (!ok || value < low) {
            fail("--" + o.names().last().toStdString() + " takes a whole number of at least " + std::to_string(low)
                 + ", not \"" + parser.value(o).toStdString() + "\"");
            return false;
        }
        return true;
    };
    if (!number(jobs, 1, options.jobs) || !number(timeout, 1, options.timeout_s))
        return Usage;
    if (parser.isSet(results))
        options.results = parser.value(results);
    options.junit = parser.value(junit);
    options.suggest = parser.value(suggest);
    options.item = parser.value(item);
    options.tune = parser.isSet(tune);
    const QStringList positional = parser.positionalArguments();
    if (positional.isEmpty()) {
        fail("no LIBRARY given (see --help)");
        return Usage;
    }
    options.library = positional.first();
    options.merge = positional.mid(1);
    if (parser.isSet(merge) != !options.merge.isEmpty()) {
        fail(parser.isSet(merge) ? "--merge takes one or more results folders" : "give one LIBRARY only (see --help)");
        return Usage;
    }
    const int modes = int(parser.isSet(merge)) + int(parser.isSet(item)) + int(parser.isSet(suggest));
    if (modes > 1) {
        fail("--item, --merge and --suggest go one at a time");
        return Usage;
    }
    return AllRight;
}

// The replay this suite was built with: beside its own binary.
QString replay_binary()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/camera-check-replay");
}

// Prints the results of every item, the joint windows and the summary; writes the JUnit file
// and the index. Returns the exit status.
int finish(const SuiteLibrary &library, const Options &options, bool windows, int run_now)
{
    QStringList missing;
    const std::vector<ItemResult> results = library_results(library, options.results, missing);
    int right = 0, wrong = 0, failed = 0;
    for (const ItemResult &r : results) {
        print_item(r);
        right += r.outcome == QLatin1String("right");
        wrong += r.outcome == QLatin1String("wrong");
        failed += r.outcome == QLatin1String("failed");
    }
    for (const QString &name : missing) {
        QJsonObject o;
        o.insert(QStringLiteral("event"), QStringLiteral("missing"));
        o.insert(QStringLiteral("item"), name);
        print_line(o, {QStringLiteral("event"), QStringLiteral("item")});
    }
    if (windows)
        for (const JointWindow &w : joint_windows(results, library_values(library)))
            print_window(w);
    QJsonObject s;
    s.insert(QStringLiteral("event"), QStringLiteral("summary"));
    s.insert(QStringLiteral("items"), int(library.items.size()));
    s.insert(QStringLiteral("right"), right);
    s.insert(QStringLiteral("wrong"), wrong);
    s.insert(QStringLiteral("failed"), failed);
    if (!missing.isEmpty())
        s.insert(QStringLiteral("missing"), int(missing.size()));
    s.insert(QStringLiteral("run"), run_now);
    s.insert(QStringLiteral("results"), options.results);
    print_line(s, {QStringLiteral("event"), QStringLiteral("items"), QStringLiteral("right"), QStringLiteral("wrong"),
                   QStringLiteral("failed"), QStringLiteral("missing"), QStringLiteral("run"),
                   QStringLiteral("results")});

    std::string error;
    const QString name = QFileInfo(library.folder).fileName();
    if (!options.junit.isEmpty() && !write_junit(options.junit, name, results, error)) {
        fail(error);
        return CannotWrite;
    }
    if (!write_index(options.results, name, results, error)) {
        fail(error);
        return CannotWrite;
    }
    if (!missing.isEmpty())
        return Incomplete;
    return wrong + failed == 0 ? AllRight : SomeWrong;
}

int items_to_run(const SuiteLibrary &library, const QStringList &items, const RunPlan &plan, const QString &results)
{
    int n = 0;
    for (const SuiteItem &item : library.items) {
        ItemResult r;
        if ((items.isEmpty() || items.contains(item.name))
            && !(read_result(results, item.name, r) && r.plan == plan_record(plan, item)))
            ++n;
    }
    return n;
}

void print_suggestion(const Suggestion &s, const QString &file)
{
    std::map<QString, const JointWindow *> before;
    for (const JointWindow &w : s.in_force)
        before[w.setting] = &w;
    for (const JointWindow &w : s.windows) {
        QJsonObject o;
        o.insert(QStringLiteral("event"), QStringLiteral("suggested"));
        o.insert(QStringLiteral("setting"), w.setting);
        o.insert(QStringLiteral("value"), w.value);
        o.insert(QStringLiteral("in_force"), before.count(w.setting) ? before[w.setting]->value : w.value);
        o.insert(QStringLiteral("low"), w.found ? QJsonValue(w.low) : QJsonValue());
        o.insert(QStringLiteral("high"), w.found ? QJsonValue(w.high) : QJsonValue());
        o.insert(QStringLiteral("margin"), std::round(w.margin() * 1e4) / 1e4);
        if (before.count(w.setting))
            o.insert(QStringLiteral("margin_in_force"), std::round(before[w.setting]->margin() * 1e4) / 1e4);
        print_line(o, {QStringLiteral("event"), QStringLiteral("setting"), QStringLiteral("value"),
                       QStringLiteral("in_force"), QStringLiteral("low"), QStringLiteral("high"),
                       QStringLiteral("margin"), QStringLiteral("margin_in_force")});
    }
    QJsonObject o;
    o.insert(QStringLiteral("event"), QStringLiteral("suggestion"));
    o.insert(QStringLiteral("found"), s.found);
    if (s.found)
        o.insert(QStringLiteral("file"), file);
    o.insert(QStringLiteral("margin"), std::round(s.margin * 1e4) / 1e4);
    o.insert(QStringLiteral("margin_in_force"), std::round(s.margin_in_force * 1e4) / 1e4);
    o.insert(QStringLiteral("rounds"), s.rounds);
    print_line(o, {QStringLiteral("event"), QStringLiteral("found"), QStringLiteral("file"), QStringLiteral("margin"),
                   QStringLiteral("margin_in_force"), QStringLiteral("rounds")});
}

// No values found: the settings whose items' windows do not meet, with the items on each side,
// and the items that the values in force judge wrong.
void print_conflicts(const Suggestion &s)
{
    for (const JointWindow &w : s.in_force) {
        if (w.found || w.conflict.size() < 2)
            continue;
        QJsonObject o;
        o.insert(QStringLiteral("event"), QStringLiteral("conflict"));
        o.insert(QStringLiteral("setting"), w.setting);
        o.insert(QStringLiteral("items"), QJsonArray::fromStringList(w.conflict));
        print_line(o, {QStringLiteral("event"), QStringLiteral("setting"), QStringLiteral("items")});
    }
    QJsonObject o;
    o.insert(QStringLiteral("event"), QStringLiteral("suggestion"));
    o.insert(QStringLiteral("found"), false);
    o.insert(QStringLiteral("wrong_items"), QJsonArray::fromStringList(s.wrong_items));
    o.insert(QStringLiteral("rounds"), s.rounds);
    print_line(o, {QStringLiteral("event"), QStringLiteral("found"), QStringLiteral("wrong_items"),
                   QStringLiteral("rounds")});
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    Options options;
    if (parse_options(QCoreApplication::arguments(), options) != AllRight)
        return Usage;
    if (options.help) {
        std::fputs(usage_text, stdout);
        return AllRight;
    }
    SuiteLibrary library;
    std::string error;
    if (!read_library(options.library, library, error)) {
        fail(error);
        return NoLibrary;
    }
    if (!options.item.isEmpty()
        && std::none_of(library.items.begin(), library.items.end(),
                        [&](const SuiteItem &i) { return i.name == options.item; })) {
        fail("the library has no item " + options.item.toStdString());
        return Usage;
    }
    end_replays_with_suite();
    options.results = QDir::current().absoluteFilePath(options.results);

    if (!options.merge.isEmpty()) {
        if (!merge_results(library, options.merge, options.results, error)) {
            fail(error);
            return Incomplete;
        }
        return finish(library, options, options.tune, 0);
    }

    RunPlan plan;
    plan.replay = replay_binary();
    plan.tune = options.tune || !options.suggest.isEmpty();
    plan.timeout_s = options.timeout_s;
    const int jobs = options.jobs > 0 ? options.jobs : usable_cores();
    std::FILE *terminal = isatty(STDERR_FILENO) ? stderr : nullptr;
    const QStringList only = options.item.isEmpty() ? QStringList() : QStringList{options.item};
    const int run_now = items_to_run(library, only, plan, options.results);
    if (!run_items(library, only, plan, options.results, jobs, terminal, error)) {
        fail(error);
        return CannotWrite;
    }
    if (!options.item.isEmpty()) {
        ItemResult r;
        if (!read_result(options.results, options.item, r)) {
            fail("no result for " + options.item.toStdString());
            return CannotWrite;
        }
        print_item(r);
        return r.outcome == QLatin1String("right") ? AllRight : SomeWrong;
    }
    const int status = finish(library, options, plan.tune, run_now);
    if (options.suggest.isEmpty() || status > SomeWrong)
        return status;

    QStringList missing;
    const std::vector<ItemResult> first = library_results(library, options.results, missing);
    Suggestion suggestion;
    const QString work = options.results + QStringLiteral("/suggest");
    if (!suggest_values(library, plan, first, work, jobs, terminal, suggestion, error)) {
        fail(error);
        return CannotWrite;
    }
    if (!suggestion.found) {
        print_conflicts(suggestion);
        return SomeWrong;
    }
    QSaveFile file(options.suggest);
    if (!file.open(QIODevice::WriteOnly) || file.write(suggested_master_text(library, suggestion)) < 0
        || !file.commit()) {
        fail("cannot write " + options.suggest.toStdString());
        return CannotWrite;
    }
    print_suggestion(suggestion, options.suggest);
    // The proof: the library judged with the written file as its Master.txt.
    RunPlan proof = plan;
    proof.master = QFileInfo(options.suggest).absoluteFilePath();
    proof.report = false;
    Options proof_options = options;
    proof_options.results = work + QStringLiteral("/proof");
    proof_options.junit.clear();
    const int proved_now = items_to_run(library, {}, proof, proof_options.results);
    if (!run_items(library, {}, proof, proof_options.results, jobs, terminal, error)) {
        fail(error);
        return CannotWrite;
    }
    return finish(library, proof_options, true, proved_now);
}
