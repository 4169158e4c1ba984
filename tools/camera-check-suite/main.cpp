// camera-check-suite: every item of a footage library judged by its own camera-check-replay
// process, the results kept in a folder that later runs resume and other runs merge into.
#include "tools/suite/suite_driver.h"
#include "tools/suite/suite_library.h"
#include "tools/suite/suite_results.h"
#include "tools/suite/suite_suggest.h"
#include "cli/command_line.h"
#include "cli/json_line.h"
#include "tools/tune/tune_command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>
#include <string>
#include <unistd.h>

namespace {

const char tool_name[] = "camera-check-suite";

// Some item judged otherwise than expected, or not judged: the suite's verdict on the library.
constexpr int some_wrong = code(ExitStatus::JudgedWrong);

// The names in the options table are the keys that read_options passes to given.has and
// given.value, so a renamed option has to change in both places. The short form -j is not in the
// table; with_long_jobs turns it into --jobs first.
ToolDefinition suite_tool()
{
    ToolDefinition t;
    t.name = tool_name;
    t.synopsis = "[options] LIBRARY [--item NAME | --merge DIR...]";
    t.description =
        "Judges every item of a footage library with camera-check-replay (the one beside this\n"
        "program), each in a process of its own, and prints one JSON object a line on stdout.\n"
        "LIBRARY is a folder with one subfolder per item. An item holds one footage (a video file,\n"
        "a folder of numbered images or a session folder) and expected.txt (one OK or NG a line, a\n"
        "line per part); optionally its own Master.txt and find.png (else the library's, at its top)\n"
        "and options.txt (replay options, one a line, such as --show-teach off; else the library's).\n";
    t.options = {
        {"jobs", OptionDefinition::Required, "N", "replays at once, also as -j N (default: the cores this process may use)"},
        {"results", OptionDefinition::Required, "DIR",
         "the results folder (default: results): NAME.json and the report NAME.report/ per item, index.html "
         "linking them. An item that has a result there for the same inputs and options is not run again"},
        {"junit", OptionDefinition::Required, "FILE",
         "also write JUnit XML: a test case per item, a failure per part judged wrong, an error for an item "
         "that could not be judged"},
        {"timeout", OptionDefinition::Required, "SECONDS", "fail an item whose replay runs longer (default: no limit)"},
        {"tune", OptionDefinition::None, "",
         "each item's windows, and per setting the joint window of the items judged with the library's "
         "Master.txt and find.png, with the items that set its ends"},
        {"suggest", OptionDefinition::Required, "FILE",
         "write to FILE a Master.txt whose tunable values lie where the smallest margin over those items is "
         "largest, then judge the library with it; or say that no such values were found and which items "
         "conflict"},
        {"item", OptionDefinition::Required, "NAME",
         "judge only that item into the results folder: one step of a run spread over processes or machines"},
        {"merge", OptionDefinition::None, "",
         "combine the results folders given after LIBRARY into the results folder, then report as a run"},
    };
    t.positional_name = "LIBRARY";
    t.min_positional = 1;
    // 1 << 20 is 1048576, in effect no limit, because --merge accepts a long list of folders. The
    // stricter rule, one LIBRARY unless --merge is given, is kept by read_options.
    t.max_positional = 1 << 20;
    t.epilogue =
        "Output, after the start line:\n"
        "  {\"event\":\"item\",\"item\":NAME,\"outcome\":\"right\"|\"wrong\"|\"failed\",\"parts\":P,\"judged\":J,\n"
        "   \"wrong\":W,\"exit_status\":S,\"reason\":R,\"seconds\":T}\n"
        "  {\"event\":\"window\",\"setting\":S,\"value\":V,\"low\":L,\"high\":H,\"low_item\":A,\"high_item\":B}\n"
        "      with --tune: L and H the joint window; A and B the items that set its ends (null\n"
        "      where the setting's range does). No window: \"low\" and \"high\" null and \"conflict\"\n"
        "      the items that no value of the setting alone judges right together\n"
        "  {\"event\":\"summary\",\"items\":N,\"right\":A,\"wrong\":B,\"failed\":C,\"run\":R,\"results\":DIR}\n"
        "\n"
        "Here status 1 means that some item was judged otherwise than expected, or could not be\n"
        "judged; 3 that the library cannot be read; 6 that the results, the JUnit file or the\n"
        "suggested FILE cannot be written.\n";
    // Covers the statuses that main and finish return. A new return code in either belongs here
    // too.
    t.statuses = {ExitStatus::Done, ExitStatus::JudgedWrong, ExitStatus::Usage, ExitStatus::UnreadableInput, ExitStatus::ReportFailed,
                  ExitStatus::IncompleteResults};
    return t;
}

void fail(const std::string &message)
{
    print_tool_message(tool_name, message);
}

std::string text_of(const QString &s)
{
    return s.toUtf8().toStdString();
}

// Builds a JSON array of strings, [] for an empty list.
std::string names_json(const QStringList &names)
{
    std::string json = "[";
    // Once a name has been added the text is longer than the opening bracket, so size() > 1 puts a
    // comma before the second and later names: a and b give ["a","b"].
    for (const QString &n : names)
        json += (json.size() > 1 ? "," : "") + json_string(text_of(n));
    return json + "]";
}

// An empty name stands for "none" and is written as JSON null, so a reader can tell it from a real
// name and the key is still present.
void name_or_null(JsonLine &line, const char *key, const QString &name)
{
    if (name.isEmpty())
        line.null(key);
    else
        line.text(key, text_of(name));
}

void print_item(const ItemResult &r)
{
    JsonLine line("item");
    line.text("item", text_of(r.item)).text("outcome", text_of(r.outcome)).integer("parts", r.parts_expected);
    line.integer("judged", r.verdicts.size()).integer("wrong", r.wrong.size()).integer("exit_status", r.exit_status);
    name_or_null(line, "reason", r.reason);
    line.seconds("seconds", r.seconds).write(stdout);
}

// Writes one of two shapes: with a window found, the ends and the items that set them; without
// one, null ends and the list of conflicting items. The ends are meaningful only while w.found is
// true.
void print_window(const JointWindow &w)
{
    JsonLine line("window");
    line.text("setting", text_of(w.setting)).integer("value", w.value);
    if (w.found) {
        line.integer("low", w.low).integer("high", w.high);
        name_or_null(line, "low_item", w.low_item);
        name_or_null(line, "high_item", w.high_item);
        // judged_wrong appears only when holds() is false; a reader should take a missing key as
        // false.
        if (!w.holds())
            line.boolean("judged_wrong", true);
    } else {
        line.null("low").null("high").raw("conflict", names_json(w.conflict));
    }
    line.write(stdout);
}

// The command line after read_options has checked it. An empty junit, suggest or item means the
// option was not given, and 0 in jobs or timeout_s means no number was given: main then takes
// usable_cores() for the jobs.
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
};

// Returns false, with the reason printed, for options that do not go together or a bad number.
bool read_options(const GivenOptions &given, Options &options)
{
    // Decodes the bytes of the argument as a file name in the system's encoding, so names outside
    // ASCII reach the file system unchanged.
    const auto path = [&](const char *name) { return QFile::decodeName(QByteArray::fromStdString(given.value(name))); };
    // An option that was not given counts as success and leaves value at its default. Text that is
    // no integer, a number too large for int and one below low are refused: with low at 1, both
    // "0" and "4x" fail.
    const auto number = [&](const char *name, int low, int &value) {
        if (!given.has(name))
            return true;
        bool ok = false;
        value = QString::fromStdString(given.value(name)).toInt(&ok);
        if (!ok || value < low) {
            fail(std::string("--") + name + " takes a whole number of at least " + std::to_string(low) + ", not \""
                 + given.value(name) + "\"");
            return false;
        }
        return true;
    };
    // The lower bound of 1 keeps 0 free to mean "not given". Evaluation stops at the first bad
    // number, so one message is printed.
    if (!number("jobs", 1, options.jobs) || !number("timeout", 1, options.timeout_s))
        return false;
    if (given.has("results"))
        options.results = path("results");
    options.junit = path("junit");
    options.suggest = path("suggest");
    options.item = path("item");
    options.tune = given.has("tune");
    // The positional arguments are first gathered in merge, then the first is taken out as the
    // library. takeFirst needs a non-empty list, which min_positional = 1 provides for.
    for (const std::string &p : given.positional())
        options.merge << QFile::decodeName(QByteArray::fromStdString(p));
    options.library = options.merge.takeFirst();
    // The two sides differ in both wrong cases: --merge with no folder after LIBRARY, and extra
    // folders without --merge. For LIB a b without --merge this is false != true, so it is
    // refused.
    if (given.has("merge") != !options.merge.isEmpty()) {
        fail(given.has("merge") ? "--merge takes one or more results folders after LIBRARY"
                                : "give one LIBRARY only (see --help)");
        return false;
    }
    // An explicitly empty value, as in --junit=, would otherwise look the same as an option that
    // was not given, and for --results it would replace the default folder with an empty name.
    for (const char *name : {"results", "junit", "suggest", "item"})
        if (given.has(name) && given.value(name).empty()) {
            fail(std::string("--") + name + " takes a name");
            return false;
        }
    // Each flag adds 0 or 1, so a sum of 2 or more means that at least two of the three modes were
    // asked for.
    if (int(given.has("merge")) + int(given.has("item")) + int(given.has("suggest")) > 1) {
        fail("--item, --merge and --suggest go one at a time");
        return false;
    }
    return true;
}

// -j N and -jN, as make and GNU parallel take them, stand for --jobs.
std::vector<std::string> with_long_jobs(int argc, char **argv)
{
    // Arguments are replaced one for one, never added or removed, so the caller's argc still fits
    // the result.
    std::vector<std::string> args(argv, argv + argc);
    for (size_t i = 1; i < args.size(); ++i) {
        // What follows -- is positional, so a folder named -j4 can still be given there.
        if (args[i] == "--")
            break;
        // In -j 4 the 4 stays behind as the next argument and becomes the value of --jobs. The
        // joined form -j8 becomes --jobs=8; something like -jx has no digit after the j and is
        // passed on as it is.
        if (args[i] == "-j")
            args[i] = "--jobs";
        else if (args[i].rfind("-j", 0) == 0 && args[i].size() > 2 && args[i][1] == 'j' && std::isdigit(args[i][2]))
            args[i] = "--jobs=" + args[i].substr(2);
    }
    return args;
}

// The replay this suite was built with: beside its own binary.
QString replay_binary()
{
    // applicationDirPath needs the QCoreApplication object, so this may be called only after main
    // has created it.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/camera-check-replay");
}

// Prints the results of every item, the joint windows and the summary; writes the JUnit file
// and the index. Returns the exit status.
int finish(const SuiteLibrary &library, const Options &options, bool windows, int run_now)
{
    // Filled by library_results with the items that have no result. They are reported on lines of
    // their own and counted apart from right, wrong and failed.
    QStringList missing;
    const std::vector<ItemResult> results = library_results(library, options.results, missing);
    int right = 0, wrong = 0, failed = 0;
    for (const ItemResult &r : results) {
        print_item(r);
        // Each comparison adds 0 or 1, so an item raises at most one of the three counters.
        right += r.outcome == QLatin1String("right");
        wrong += r.outcome == QLatin1String("wrong");
        failed += r.outcome == QLatin1String("failed");
    }
    for (const QString &name : missing)
        JsonLine("missing").text("item", text_of(name)).write(stdout);
    if (windows)
        for (const JointWindow &w : joint_windows(results, library_values(library)))
            print_window(w);
    JsonLine summary("summary");
    summary.integer("items", library.items.size()).integer("right", right).integer("wrong", wrong);
    summary.integer("failed", failed);
    // The key is left out when nothing is missing.
    if (!missing.isEmpty())
        summary.integer("missing", missing.size());
    summary.integer("run", run_now).text("results", text_of(options.results)).write(stdout);

    // The files come after the output, so the item lines and the summary are on stdout even when a
    // file cannot be written. The JUnit file is optional, the index is not.
    std::string error;
    const QString name = QFileInfo(library.folder).fileName();
    if (!options.junit.isEmpty() && !write_junit(options.junit, name, results, error)) {
        fail(error);
        return code(ExitStatus::ReportFailed);
    }
    if (!write_index(options.results, name, results, error)) {
        fail(error);
        return code(ExitStatus::ReportFailed);
    }
    // Missing items outrank wrong ones: with one item missing and two wrong, the status is
    // IncompleteResults, not JudgedWrong.
    if (!missing.isEmpty())
        return code(ExitStatus::IncompleteResults);
    return wrong + failed == 0 ? code(ExitStatus::Done) : some_wrong;
}

// Counts the items for which finished_item finds no result under this plan. An empty items list
// stands for the whole library.
int items_to_run(const SuiteLibrary &library, const QStringList &items, const RunPlan &plan, const QString &results)
{
    int n = 0;
    for (const SuiteItem &item : library.items)
        if ((items.isEmpty() || items.contains(item.name)) && !finished_item(results, item, plan))
            ++n;
    return n;
}

void print_suggestion(const Suggestion &s, const QString &file)
{
    // Holds pointers into s.in_force, which outlives the map because s belongs to the caller.
    std::map<QString, const JointWindow *> before;
    for (const JointWindow &w : s.in_force)
        before[w.setting] = &w;
    for (const JointWindow &w : s.windows) {
        JsonLine line("suggested");
        line.text("setting", text_of(w.setting)).integer("value", w.value);
        // A setting without an entry in in_force reports its suggested value here as well, and its
        // margin_in_force is left out below.
        line.integer("in_force", before.count(w.setting) ? before[w.setting]->value : w.value);
        if (w.found)
            line.integer("low", w.low).integer("high", w.high);
        else
            line.null("low").null("high");
        line.number("margin", w.margin(), 4);
        if (before.count(w.setting))
            line.number("margin_in_force", before[w.setting]->margin(), 4);
        line.write(stdout);
    }
    JsonLine("suggestion")
        .boolean("found", true)
        .text("file", text_of(file))
        .number("margin", s.margin, 4)
        .number("margin_in_force", s.margin_in_force, 4)
        .integer("rounds", s.rounds)
        .write(stdout);
}

// No values found: the settings whose items' windows do not meet, with the items on each side,
// and the items that the values in force judge wrong.
void print_conflicts(const Suggestion &s)
{
    // A setting is listed when it has no window and at least two items in its conflict list.
    for (const JointWindow &w : s.in_force)
        if (!w.found && w.conflict.size() >= 2)
            JsonLine("conflict").text("setting", text_of(w.setting)).raw("items", names_json(w.conflict)).write(stdout);
    JsonLine("suggestion")
        .boolean("found", false)
        .raw("wrong_items", names_json(s.wrong_items))
        .integer("rounds", s.rounds)
        .write(stdout);
}

} // namespace

int main(int argc, char *argv[])
{
    // The strings in args own the characters that arg_pointers refers to. QCoreApplication keeps a
    // reference to the count and uses the argument array for its whole life, so these variables
    // are declared before app and must not be resized or moved after it.
    std::vector<std::string> args = with_long_jobs(argc, argv);
    std::vector<char *> arg_pointers;
    for (std::string &a : args)
        arg_pointers.push_back(a.data());
    // By convention argv[argc] is a null pointer; it is added after the arguments and not counted.
    arg_pointers.push_back(nullptr);
    int arg_count = argc;
    char **arg_values = arg_pointers.data();
    GivenOptions given;
    if (const std::optional<ExitStatus> done = take_command_line(suite_tool(), arg_count, arg_values, given))
        return code(*done);
    QCoreApplication app(arg_count, arg_values);
    Options options;
    if (!read_options(given, options))
        return code(ExitStatus::Usage);
    // Written before the library is read, so the output of a run that fails on the library still
    // begins with the start line.
    write_start_line(stdout, tool_name, given.positional().front());

    SuiteLibrary library;
    std::string error;
    if (!read_library(options.library, library, error)) {
        fail(error);
        return code(ExitStatus::UnreadableInput);
    }
    // An unknown name is refused here as a usage error, before any replay runs.
    if (!options.item.isEmpty()
        && std::none_of(library.items.begin(), library.items.end(),
                        [&](const SuiteItem &i) { return i.name == options.item; })) {
        fail("the library has no item " + options.item.toStdString());
        return code(ExitStatus::Usage);
    }
    if (!options.suggest.isEmpty()
        && std::none_of(library.items.begin(), library.items.end(), [](const SuiteItem &i) { return i.library_values; })) {
        fail("--suggest: no item is judged with the library's own Master.txt and find.png");
        return code(ExitStatus::Usage);
    }
    end_replays_with_suite();
    // Fixes the folder against the current directory: results given in /work becomes
    // /work/results. The suggest and proof folders below are built on this path.
    options.results = QDir::current().absoluteFilePath(options.results);

    // Merging runs no replay, so finish gets 0 for the number run. Windows are printed only with
    // --tune.
    if (!options.merge.isEmpty()) {
        if (!merge_results(library, options.merge, options.results, error)) {
            fail(error);
            return code(ExitStatus::IncompleteResults);
        }
        return finish(library, options, options.tune, 0);
    }

    RunPlan plan;
    plan.replay = replay_binary();
    // --suggest switches tuning on as well, so the joint windows are printed with the first report
    // even without --tune.
    plan.tune = options.tune || !options.suggest.isEmpty();
    plan.timeout_s = options.timeout_s;
    const int jobs = options.jobs > 0 ? options.jobs : usable_cores();
    // Null when stderr is redirected to a file or a pipe.
    std::FILE *terminal = isatty(STDERR_FILENO) ? stderr : nullptr;
    const QStringList only = options.item.isEmpty() ? QStringList() : QStringList{options.item};
    // Has to be counted before run_items, since afterwards the items just judged would pass as
    // finished and the summary would report too few.
    const int run_now = items_to_run(library, only, plan, options.results);
    if (!run_items(library, only, plan, options.results, jobs, terminal, error)) {
        fail(error);
        return code(ExitStatus::ReportFailed);
    }
    // A single-item step ends here, without the summary, the JUnit file or the index. Those come
    // from the later run that merges the folders.
    if (!options.item.isEmpty()) {
        ItemResult r;
        // The result is read back from the folder, so an item finished by an earlier run is
        // reported in the same way as one judged now.
        if (!read_result(options.results, options.item, r)) {
            fail("no result for " + options.item.toStdString());
            return code(ExitStatus::ReportFailed);
        }
        print_item(r);
        return r.outcome == QLatin1String("right") ? code(ExitStatus::Done) : some_wrong;
    }
    const int status = finish(library, options, plan.tune, run_now);
    // A library with wrong items still goes on to the suggestion, but missing results or an
    // unwritten report end the run here.
    if (options.suggest.isEmpty() || (status != code(ExitStatus::Done) && status != some_wrong))
        return status;

    QStringList missing;
    // finish keeps its results to itself, so they are read again. missing needs no check: had an
    // item been missing, finish would have returned IncompleteResults above.
    const std::vector<ItemResult> first = library_results(library, options.results, missing);
    Suggestion suggestion;
    const QString work = options.results + QStringLiteral("/suggest");
    if (!suggest_values(library, plan, first, work, jobs, terminal, suggestion, error)) {
        fail(error);
        return code(ExitStatus::ReportFailed);
    }
    // Finding no values ends with the judged-wrong status, even when the first report found every
    // item right.
    if (!suggestion.found) {
        print_conflicts(suggestion);
        return some_wrong;
    }
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed write
    // leaves an existing file as it was.
    QSaveFile file(options.suggest);
    if (!file.open(QIODevice::WriteOnly) || file.write(suggested_master_text(library, suggestion)) < 0
        || !file.commit()) {
        fail("cannot write " + options.suggest.toStdString());
        return code(ExitStatus::ReportFailed);
    }
    print_suggestion(suggestion, options.suggest);
    // The proof: the library judged with the written file as its Master.txt.
    RunPlan proof = plan;
    // proof starts as a copy of plan and differs in its master and in writing no reports.
    proof.master = QFileInfo(options.suggest).absoluteFilePath();
    proof.report = false;
    Options proof_options = options;
    // A folder of its own keeps the proof from replacing the results of the first run, and
    // clearing junit keeps the JUnit file that the first finish wrote.
    proof_options.results = work + QStringLiteral("/proof");
    proof_options.junit.clear();
    const int proved_now = items_to_run(library, {}, proof, proof_options.results);
    if (!run_items(library, {}, proof, proof_options.results, jobs, terminal, error)) {
        fail(error);
        return code(ExitStatus::ReportFailed);
    }
    // Prints a second set of item lines, windows and summary. The exit status is that of the
    // proof: a library with wrong items at first still ends with Done if the suggested values
    // judge every item right.
    return finish(library, proof_options, true, proved_now);
}
