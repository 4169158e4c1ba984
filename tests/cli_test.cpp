// The tools' shared command line and JSON lines, and every executable run with the options all
// tools take or refuse alike.
#include "cli/command_line.h"
#include "cli/json_line.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace {

// The tool the parsing and help tests share. It holds one option of each kind: a required value
// (fps), no value (tune), a repeatable required value (set) and an optional value (sim). The
// lambda is called on the spot, so the filled-in definition can be const; a test that needs a
// variation changes a copy.
const ToolDefinition tool = [] {
    ToolDefinition t;
    t.name = "camera-check-x";
    t.synopsis = "[options] VIDEO";
    t.positional_name = "VIDEO";
    t.min_positional = 1;
    // With minimum and maximum both 1, no positional and two positionals are both refused, each
    // with its own wording in the table below.
    t.max_positional = 1;
    // Lets Qt's own options through, so "-platform xcb v.avi" leaves v.avi as the one positional
    // instead of being refused.
    t.application_options = true;
    t.options = {
        {"fps", OptionDefinition::Required, "RATE", "the footage's frame rate, as 30, 29.97 or 30000/1001 "
                                                   "(default: the file's own rate, else 30)"},
        {"tune", OptionDefinition::None, "", "the windows"},
        {"set", OptionDefinition::Required, "NAME=VALUE", "judge as with VALUE for NAME", true},
        {"sim", OptionDefinition::Optional, "VIDEO", "the simulated line"},
    };
    // The help text lists these statuses in its exit status line, which the help test checks up to
    // the 3.
    t.statuses = {ExitStatus::Done, ExitStatus::Usage, ExitStatus::UnreadableInput};
    return t;
}();

// Splits at whitespace and knows no quoting, so no argument can be empty or hold a space, and ""
// gives an empty list. The program's name is not part of the result.
std::vector<std::string> words(const char *text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

TEST(CommandLine, ParsesOrRefusesWithOneReason)
{
    // The rows also pin what wins when several things apply: -h is answered in spite of a surplus
    // positional, but an unknown option before --help is still refused. After "--", text that
    // looks like an option is a positional.
    const struct {
        const char *arguments;
        CommandLine::Outcome outcome;
        const char *error;         // Refused: the whole line
        const char *fps;           // Run: --fps's value, or null when not given
        const char *positional;    // Run: the one positional argument
    } cases[] = {
        {"v.avi", CommandLine::Run, "", nullptr, "v.avi"},
        {"--fps 30 v.avi", CommandLine::Run, "", "30", "v.avi"},
        {"--fps=30 v.avi", CommandLine::Run, "", "30", "v.avi"},
        {"v.avi --fps -5", CommandLine::Run, "", "-5", "v.avi"},  // a required value is taken as it is
        {"-- --fps", CommandLine::Run, "", nullptr, "--fps"},
        {"--sim --tune v.avi", CommandLine::Run, "", nullptr, "v.avi"},  // an optional value left out
        {"-platform xcb v.avi", CommandLine::Run, "", nullptr, "v.avi"},
        {"--help", CommandLine::Help, "", nullptr, nullptr},  // no VIDEO needed
        {"v.avi extra -h", CommandLine::Help, "", nullptr, nullptr},
        {"--version", CommandLine::Version, "", nullptr, nullptr},
        {"--bogus v.avi", CommandLine::Refused, "unknown option --bogus (see --help)", nullptr, nullptr},
        {"--bogus=1 --help", CommandLine::Refused, "unknown option --bogus (see --help)", nullptr, nullptr},
        {"-x v.avi", CommandLine::Refused, "unknown option -x (see --help)", nullptr, nullptr},
        {"v.avi --fps", CommandLine::Refused, "--fps needs RATE", nullptr, nullptr},
        {"--tune=yes v.avi", CommandLine::Refused, "--tune takes no value", nullptr, nullptr},
        {"--fps 30 --fps 25 v.avi", CommandLine::Refused, "--fps given more than once", nullptr, nullptr},
        {"v.avi -platform", CommandLine::Refused, "-platform needs a value", nullptr, nullptr},
        {"", CommandLine::Refused, "no VIDEO given (see --help)", nullptr, nullptr},
        {"a.avi b.avi", CommandLine::Refused, "give one VIDEO only (see --help)", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arguments);
        const CommandLine line = parse_command_line(tool, words(c.arguments));
        EXPECT_EQ(line.outcome, c.outcome);
        // Compared for every outcome, so Run, Help and Version must leave the error empty.
        EXPECT_EQ(line.error, c.error);
        // Must come before the checks below: the other rows have a null positional, and a
        // std::string cannot be built from a null pointer.
        if (c.outcome != CommandLine::Run)
            continue;
        EXPECT_EQ(line.options.has("fps"), c.fps != nullptr);
        // An option not given reads as an empty value, so only has() above tells it from one given
        // as empty.
        EXPECT_EQ(line.options.value("fps"), c.fps ? c.fps : "");
        EXPECT_EQ(line.options.positional(), std::vector<std::string>{c.positional});
    }

    // Repeatable options keep every value in order; an optional value is the next argument
    // unless that is an option.
    const CommandLine line = parse_command_line(tool, words("--set a=1 --sim line.avi --set=b=2 v.avi"));
    // If --sim did not take line.avi, that word would be a second positional and the line would be
    // refused here.
    ASSERT_EQ(line.outcome, CommandLine::Run);
    // Only the first '=' parts the name from its value: "--set=b=2" gives "b=2". The form with a
    // space and the form with '=' add to the same list.
    EXPECT_EQ(line.options.values("set"), (std::vector<std::string>{"a=1", "b=2"}));
    EXPECT_EQ(line.options.value("sim"), "line.avi");

    // A tool without an application object refuses Qt's options like any other unknown one.
    ToolDefinition plain = tool;
    plain.application_options = false;
    EXPECT_EQ(parse_command_line(plain, words("-platform xcb v.avi")).error, "unknown option -platform (see --help)");
    // With no positional allowed at all, the refusal quotes the stray argument instead of asking
    // for one VIDEO only.
    plain.max_positional = 0;
    plain.min_positional = 0;
    EXPECT_EQ(parse_command_line(plain, words("stray")).error, "unexpected argument \"stray\" (see --help)");
}

// The application object is handed the program's name and Qt's own options only, values
// included, even where another option's value reads the same.
TEST(CommandLine, LeavesQtsOwnOptionsInArgv)
{
    // The strings own the characters argv points at, so this vector must not grow or change once
    // argv is filled. "xcb" stands here twice, as the value of --fps and as that of -platform.
    std::vector<std::string> storage = {"camera-check-x", "--fps", "xcb", "-platform", "xcb", "v.avi", "-reverse"};
    std::vector<char *> argv;
    // Taken by reference: pointers into a copy would dangle after each pass.
    for (std::string &s : storage)
        argv.push_back(&s[0]);
    // As in main, argv ends in a null pointer that argc does not count.
    argv.push_back(nullptr);
    int argc = int(storage.size());
    GivenOptions options;
    // No value in the result means there is no exit status to return with and the program goes on.
    EXPECT_FALSE(take_command_line(tool, argc, argv.data(), options).has_value());
    // Of seven entries, --fps, its value and v.avi are taken out; the name, -platform, its value
    // and -reverse stay.
    ASSERT_EQ(argc, 4);
    EXPECT_STREQ(argv[0], "camera-check-x");
    // Compares addresses, not text. Both "xcb" read the same, so only the pointer shows that the
    // one kept belongs to -platform.
    EXPECT_EQ(argv[1], storage[3].data());
    EXPECT_EQ(argv[2], storage[4].data());
    EXPECT_STREQ(argv[3], "-reverse");
    // The closing null has to move down with the entries, to argv[argc].
    EXPECT_EQ(argv[4], nullptr);
    EXPECT_EQ(options.value("fps"), "xcb");
    EXPECT_EQ(options.positional(), std::vector<std::string>{"v.avi"});
}

TEST(CommandLine, HelpShowsEveryOptionWithinEightyColumns)
{
    const std::string help = help_text(tool);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix.
    EXPECT_EQ(help.rfind("Usage: camera-check-x [options] VIDEO\n", 0), 0u) << help;
    for (const OptionDefinition &o : tool.options) {
        EXPECT_NE(help.find("  --" + o.name), std::string::npos) << o.name;
        // The description whole, however it was wrapped.
        std::string flat = help;
        // Replaces a line break and the indentation after it with one space, so "as\n    30"
        // becomes "as 30". Each pass removes one line break, which ends the loop.
        for (size_t at; (at = flat.find("\n ")) != std::string::npos;)
            flat.replace(at, flat.find_first_not_of(' ', at + 1) - at, " ");
        EXPECT_NE(flat.find(o.description), std::string::npos) << o.name << "\n" << help;
    }
    EXPECT_NE(help.find("--set NAME=VALUE"), std::string::npos);
    EXPECT_NE(help.find("--sim [VIDEO]"), std::string::npos);
    EXPECT_NE(help.find("Exit status: 0 done, 2 usage error, 3 "), std::string::npos);
    // Split as a QString so that a width is counted in UTF-16 units, not in bytes, which would
    // overcount text beyond ASCII.
    for (const QString &l : QString::fromStdString(help).split(QLatin1Char('\n')))
        EXPECT_LE(l.size(), 80) << l.toStdString();
}

TEST(JsonLine, EscapesEveryStringAsValidJson)
{
    const struct {
        std::string bytes;
        const char *json;
        bool utf8;  // read back as the same text
    } cases[] = {
        {"plain/path.avi", "\"plain/path.avi\"", true},
        {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\"", true},
        {"a\nb\tc\rd\be\ff", "\"a\\nb\\tc\\rd\\be\\ff\"", true},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\x7f\"", true},
        {std::string("nul\0x", 5), "\"nul\\u0000x\"", true},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"", true},
        {"\xff\xfe", "\"\\udcff\\udcfe\"", false},                   // no UTF-8 at all
        {"cut \xc3", "\"cut \\udcc3\"", false},                         // a sequence cut short
        {"\xc3(", "\"\\udcc3(\"", false},                               // a lead byte without its continuation
        {"\xc0\xaf", "\"\\udcc0\\udcaf\"", false},                     // overlong
        {"\xed\xa0\x80", "\"\\udced\\udca0\\udc80\"", false},         // an encoded surrogate
        {"\xf4\x90\x80\x80", "\"\\udcf4\\udc90\\udc80\\udc80\"", false},  // beyond U+10FFFF
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(json_string(c.bytes), c.json);
        const std::string line = JsonLine("start").text("input", c.bytes).str();
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line;
        // The other rows need only parse as JSON: a lone surrogate does not turn back into the
        // byte it stands for when the QString is converted to UTF-8.
        if (c.utf8) {
            EXPECT_EQ(document.object().value(QStringLiteral("input")).toString().toStdString(), c.bytes);
        }
    }
}

TEST(JsonLine, KeepsTheKeysInTheOrderWrittenAndOneTimeFormat)
{
    // JSON has no infinity, so number() writes null for it. 0.1 * 3 is slightly more than 0.3 in
    // binary, which shows that seconds() rounds.
    const std::string line = JsonLine("summary")
                                 .integer("frames", 12)
                                 .begin_object("ms_per_frame")
                                 .number("median", 1.25)
                                 .number("max", std::numeric_limits<double>::infinity())
                                 .end_object()
                                 .seconds("time", 0.1 * 3)
                                 .boolean("exact", false)
                                 .null("verdict")
                                 .str();
    EXPECT_EQ(line, "{\"event\":\"summary\",\"frames\":12,\"ms_per_frame\":{\"median\":1.250,\"max\":null},"
                    "\"time\":0.3,\"exact\":false,\"verdict\":null}");
    // An object left open is closed with the line.
    EXPECT_EQ(JsonLine("x").begin_object("a").integer("b", -1).str(), "{\"event\":\"x\",\"a\":{\"b\":-1}}");
    // A tick's time as it always read, a session's to its millisecond.
    const std::pair<double, const char *> times[] = {
        {153 / 10.0, "15.3"}, {36000 / 10.0, "3600.0"}, {0, "0.0"}, {1234567 / 1000.0, "1234.567"},
        {12340 / 1000.0, "12.34"}, {0.0004, "0.0"}, {-1.5, "-1.5"}, {86400.0 * 365 + 0.001, "31536000.001"},
    };
    for (const auto &t : times)
        EXPECT_EQ(seconds_text(t.first), t.second) << t.first;
}

// Every file under `folder`, relative to it.
QStringList files_under(const QString &folder)
{
    QStringList found;
    // Folders are listed as well as files, so even an empty one left behind is found. Hidden
    // entries matter because .config, .cache and .local start with a dot; "." and ".." must be
    // left out or no folder would count as empty.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(folder).relativeFilePath(it.next());
    return found;
}

// Each executable answers --help and --version, and refuses an unknown option or a stray
// argument, before it makes anything: the working folder, the settings home and the
// temporary folder stay empty (no Master.txt, no counters, no session folder).
TEST(Executables, AnswerOrRefuseBeforeTheyMakeAnything)
{
    // The stray arguments are as many as it takes for each tool to refuse: two for sim and replay,
    // one for record.
    const struct {
        const char *tool;
        const char *binary;
        QStringList stray;
    } tools[] = {
        {"camera-check-sim", SIM_TOOL, {QStringLiteral("a.avi"), QStringLiteral("b.avi")}},
        {"camera-check-replay", REPLAY_TOOL, {QStringLiteral("a.avi"), QStringLiteral("b.avi")}},
        {"camera-check-record", RECORD_TOOL, {QStringLiteral("stray")}},
    };
    const struct {
        const char *name;
        QStringList arguments;  // null: the tool's stray arguments
        int status;
    } cases[] = {
        {"help", {QStringLiteral("--help")}, 0},
        {"version", {QStringLiteral("--version")}, 0},
        {"unknown option", {QStringLiteral("--bogus")}, 2},
        {"stray argument", {}, 2},
    };
    for (const auto &t : tools)
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(t.tool) + ": " + c.name);
            QTemporaryDir root;
            ASSERT_TRUE(root.isValid());
            // A new root for every run keeps what one tool leaves behind from being blamed on the
            // next, and removes it all at the end of the pass.
            const QString work = root.filePath(QStringLiteral("work")), home = root.filePath(QStringLiteral("home")),
                          temp = root.filePath(QStringLiteral("tmp"));
            for (const QString &f : {work, home, temp})
                ASSERT_TRUE(QDir().mkpath(f));
            // Starts from the caller's environment, so whatever the executables need from it to
            // start is kept, and only the entries below are replaced.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            env.insert(QStringLiteral("HOME"), home);
            // The XDG variables take precedence over HOME. Values inherited from the caller would
            // send files to a place this test does not look at.
            env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
            env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
            env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
            env.insert(QStringLiteral("TMPDIR"), temp);
            QProcess p;
            p.setProcessEnvironment(env);
            p.setWorkingDirectory(work);
            p.start(QString::fromLatin1(t.binary), c.arguments.isEmpty() ? t.stray : c.arguments);
            // Also false when the program could not be started. After the kill, the second wait
            // lets the process end before its output is read and p is destroyed. The failure does
            // not stop the test, so the checks below still report what was printed.
            if (!p.waitForFinished(20000)) {
                p.kill();
                p.waitForFinished();
                ADD_FAILURE() << "still running: the tool went on to start";
            }
            const QByteArray out = p.readAllStandardOutput(), err = p.readAllStandardError();
            EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
            // The exit code means something only after a normal exit, hence the check before it.
            EXPECT_EQ(p.exitCode(), c.status) << err.toStdString();
            if (c.status == 0) {
                EXPECT_EQ(err, QByteArray());
                // first() needs a non-empty list; the one row without arguments expects status 2
                // and never gets here.
                if (c.arguments.first() == QLatin1String("--version"))
                    EXPECT_EQ(out, QByteArray(t.tool) + " " + PROJECT_VERSION_TEXT + "\n");
                else
                    EXPECT_TRUE(out.startsWith(QByteArray("Usage: ") + t.tool + " ")) << out.toStdString();
            } else {
                EXPECT_EQ(out, QByteArray());
                EXPECT_TRUE(err.startsWith(QByteArray(t.tool) + ": ")) << err.toStdString();
                // One line break, together with the ending checked next, means the refusal is
                // exactly one line.
                EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
                EXPECT_TRUE(err.endsWith("(see --help)\n")) << err.toStdString();
            }
            // Checked for answers and refusals alike, after the process has ended.
            EXPECT_EQ(files_under(work), QStringList());
            EXPECT_EQ(files_under(home), QStringList());
            EXPECT_EQ(files_under(temp), QStringList());
        }
}

} // namespace
