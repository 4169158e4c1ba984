/*
 * Turns a tool's argument list into options, positionals and an outcome, and prints that tool's
 * help, version or refusal. take_command_line drives it: parse_command_line sorts the arguments by
 * the ToolDefinition, and the outcome then decides between ending with a status and letting the
 * tool run. The same definition feeds help_text, so what is accepted and what is listed come from
 * one table. On a run, argv is cut down to the arguments Qt's application object understands, so
 * this has to happen before that object is built. The two value parsers at the end stand apart:
 * they read a size or a time from text and write their result only on success.
 */
#include "cli/command_line.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Qt's own options, as the application object takes them: those with a value, then switches.
const char *const application_options_with_value[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "display", "geometry", "style", "stylesheet",
};
const char *const application_switches[] = {"reverse", "nograb", "dograb", "sync", "widgetcount"};

template <size_t N>
bool listed(const char *const (&names)[N], const std::string &name)
{
    // name is a std::string, so == compares the characters and not the pointers.
    return std::any_of(std::begin(names), std::end(names), [&](const char *n) { return name == n; });
}

const int help_width = 80;
// Column, counted from 0, at which the option descriptions start and to which their further lines
// are indented.
const size_t option_column = 31;

// Appends `text` wrapped at help_width, each line after the first indented by `indent`; the
// first line starts at column `column`.
void append_wrapped(std::string &out, const std::string &text, size_t column, size_t indent)
{
    size_t start = 0;
    bool first_word = true;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        start = end + 1;
        // Runs of spaces give empty words; skipping them collapses the run to one space.
        if (word.empty())
            continue;
        // The 1 is the space before the word: at column 75 a word of 4 letters ends exactly at 80
        // and stays, one of 5 wraps. The first word is never moved, and a word longer than the
        // line is left whole.
        if (!first_word && column + 1 + word.size() > size_t(help_width)) {
            out += '\n' + std::string(indent, ' ');
            column = indent;
        } else if (!first_word) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        first_word = false;
    }
}

// Prose as written, each run of lines of the same indent wrapped again as one paragraph at
// that indent; blank lines kept.
std::string reflowed(const std::string &text)
{
    std::string out, paragraph;
    size_t indent = 0;
    // Writes the collected paragraph at its own indent and empties it. With nothing collected it
    // does nothing, so it may be called at every possible paragraph end.
    const auto flush = [&] {
        if (paragraph.empty())
            return;
        out += std::string(indent, ' ');
        append_wrapped(out, paragraph, indent, indent);
        out += '\n';
        paragraph.clear();
    };
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos) {
            flush();
            out += '\n';
            continue;
        }
        // A change of indent ends the paragraph. This must come before indent is overwritten,
        // because flush writes the collected lines at the old one.
        if (at != indent)
            flush();
        indent = at;
        paragraph += (paragraph.empty() ? "" : " ") + line.substr(at);
    }
    // The last paragraph has no blank line or new indent after it to push it out.
    flush();
    return out;
}

std::string option_label(const OptionDefinition &o)
{
    std::string label = "--" + o.name;
    if (o.value == OptionDefinition::Required)
        label += " " + o.value_name;
    else if (o.value == OptionDefinition::Optional)
        label += " [" + o.value_name + "]";
    return label;
}

// Puts the label two columns in and the description at option_column, on the next line if the
// label is too long to leave a gap.
void append_option(std::string &out, const std::string &label, const std::string &description)
{
    out += "  " + label;
    size_t column = 2 + label.size();
    // A label of 27 characters ends at column 29 and leaves two spaces; one of 28 gets its own
    // line. This also keeps the unsigned subtraction below from wrapping round.
    if (column + 1 >= option_column) {
        out += '\n';
        column = 0;
    }
    out += std::string(option_column - column, ' ');
    append_wrapped(out, description, option_column, option_column);
    out += '\n';
}

bool starts_with(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

} // namespace

// Returns the last value given. An option that is absent and one given without its optional value
// both yield an empty string; values() tells them apart, with no entry for the first and an empty
// one for the second.
std::string GivenOptions::value(const std::string &name) const
{
    const auto it = values_.find(name);
    return it == values_.end() || it->second.empty() ? std::string() : it->second.back();
}

std::vector<std::string> GivenOptions::values(const std::string &name) const
{
    const auto it = values_.find(name);
    return it == values_.end() ? std::vector<std::string>() : it->second;
}

// Goes through the arguments once, left to right, and stops at the first error. Help and version
// are only noted on the way, so an unknown option is refused even beside --help, while a missing
// positional is not.
CommandLine parse_command_line(const ToolDefinition &tool, const std::vector<std::string> &arguments)
{
    CommandLine line;
    const auto refuse = [&line](const std::string &error) {
        line.outcome = CommandLine::Refused;
        line.error = error;
        return line;
    };
    bool help = false, version = false, options_end = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string &a = arguments[i];
        // A lone "-" and an empty argument count as positionals, as does everything after "--".
        if (options_end || a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            options_end = true;
            continue;
        }
        if (a == "-h" || a == "--help") {
            help = true;
            continue;
        }
        if (a == "--version") {
            version = true;
            continue;
        }
        // Apart from -h, a single dash is accepted only for Qt's options, and only if the tool has
        // an application object to hand them to.
        if (!starts_with(a, "--")) {
            const std::string name = a.substr(1);
            if (tool.application_options && listed(application_options_with_value, name)) {
                if (i + 1 >= arguments.size())
                    return refuse(a + " needs a value");
                // These are indices into arguments, which lacks the program name, so each is one
                // less than the index in argv. The option and its value are recorded next to each
                // other, in order.
                line.application_arguments.push_back(i);
                line.application_arguments.push_back(++i);
                continue;
            }
            if (tool.application_options && listed(application_switches, name)) {
                line.application_arguments.push_back(i);
                continue;
            }
            return refuse("unknown option " + a + " (see --help)");
        }
        const size_t equals = a.find('=');
        const std::string name = a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const auto definition = std::find_if(tool.options.begin(), tool.options.end(),
                                             [&](const OptionDefinition &o) { return o.name == name; });
        if (definition == tool.options.end())
            return refuse("unknown option --" + name + " (see --help)");
        std::string value;
        if (equals != std::string::npos) {
            if (definition->value == OptionDefinition::None)
                return refuse("--" + name + " takes no value");
            // Only the first "=" splits, so the value may itself contain that character.
            value = a.substr(equals + 1);
        } else if (definition->value == OptionDefinition::Required) {
            if (i + 1 >= arguments.size())
                return refuse("--" + name + " needs " + definition->value_name);
            // The next argument is taken whatever it looks like, so a value may begin with a dash;
            // even "--help" here is a value and not a request.
            value = arguments[++i];
        } else if (definition->value == OptionDefinition::Optional && i + 1 < arguments.size()
                   && !starts_with(arguments[i + 1], "-")) {
            // An optional value is taken from the next argument unless that begins with a dash. A
            // positional directly after such an option would therefore be read as its value; "--"
            // between them prevents that.
            value = arguments[++i];
        }
        std::vector<std::string> &values = line.options.values_[name];
        if (!values.empty() && !definition->repeatable)
            return refuse("--" + name + " given more than once");
        // An empty value is stored too: the entry is what records that the option was given and
        // what exposes a repeat.
        values.push_back(value);
    }
    if (help || version) {
        line.outcome = help ? CommandLine::Help : CommandLine::Version;
        return line;
    }
    if (int(positional.size()) < tool.min_positional)
        return refuse("no " + tool.positional_name + " given (see --help)");
    if (int(positional.size()) > tool.max_positional) {
        if (tool.max_positional == 1)
            return refuse("give one " + tool.positional_name + " only (see --help)");
        // The index equals the number allowed, so this names the first surplus argument: with two
        // allowed, the third.
        return refuse("unexpected argument \"" + positional[size_t(tool.max_positional)] + "\" (see --help)");
    }
    line.options.positional_ = std::move(positional);
    return line;
}

std::string help_text(const ToolDefinition &tool)
{
    std::string out = "Usage: " + tool.name + (tool.synopsis.empty() ? "" : " " + tool.synopsis) + "\n";
    if (!tool.description.empty())
        out += "\n" + reflowed(tool.description);
    out += "\nOptions:\n";
    for (const OptionDefinition &o : tool.options)
        append_option(out, option_label(o), o.description);
    if (tool.application_options)
        append_option(out, "-platform NAME", "Qt's platform (offscreen, xcb, ...); Qt's other options such as "
                                             "-display NAME and -style NAME go to the application as well");
    append_option(out, "-h, --help", "show this text");
    append_option(out, "--version", "show the tool's version");
    if (!tool.epilogue.empty())
        out += "\n" + reflowed(tool.epilogue);
    if (!tool.statuses.empty()) {
        out += "\n";
        append_wrapped(out, exit_status_text(tool.statuses, tool.runs_station), 0, 0);
        out += "\n";
    }
    return out;
}

const char *project_version()
{
    return CAMERA_CHECK_VERSION;
}

// Returns the status to exit with, or nullopt if the tool is to go on. Only in that last case are
// argc, argv and options changed. argc must be at least 1, as argv[0] is skipped and kept.
std::optional<ExitStatus> take_command_line(const ToolDefinition &tool, int &argc, char **argv,
                                            GivenOptions &options)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    CommandLine line = parse_command_line(tool, arguments);
    switch (line.outcome) {
    case CommandLine::Help:
        std::fputs(help_text(tool).c_str(), stdout);
        std::fflush(stdout);
        return ExitStatus::Done;
    case CommandLine::Version:
        std::printf("%s %s\n", tool.name.c_str(), project_version());
        std::fflush(stdout);
        return ExitStatus::Done;
    case CommandLine::Refused:
        print_tool_message(tool.name, line.error);
        return ExitStatus::Usage;
    case CommandLine::Run:
        break;
    }
    // The application object takes Qt's options from argv.
    int kept = 1;
    // The indices ascend, so the write position never passes the read position and the move can be
    // done in place. From "tool in.avi -platform offscreen" the indices 1 and 2 are kept, giving
    // "tool -platform offscreen" and an argc of 3.
    for (const size_t i : line.application_arguments)
        argv[kept++] = argv[i + 1];
    argv[kept] = nullptr;
    argc = kept;
    options = std::move(line.options);
    return std::nullopt;
}

void print_tool_message(const std::string &tool, const std::string &message, std::FILE *out)
{
    std::fprintf(out ? out : stderr, "%s: %s\n", tool.c_str(), message.c_str());
}

// Accepts digits with at most one unit letter, K, M or G in upper case, as powers of 1024: "3K"
// gives 3 << 10 = 3072.
bool parse_byte_size(const std::string &text, long long &bytes)
{
    size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    // Nineteen digits always fit an unsigned 64-bit number, so stoull below cannot go out of
    // range.
    if (digits == 0 || digits > 19 || text.size() > digits + 1)
        return false;
    int shift = 0;
    if (text.size() == digits + 1) {
        const char unit = text[digits];
        shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : -1;
        if (shift < 0)
            return false;
    }
    const unsigned long long n = std::stoull(text.substr(0, digits));
    const unsigned long long limit = 1ull << 62;
    // Compares before shifting, since the shifted number could overflow. Results up to 2^62 pass,
    // which long long holds.
    if (n > (limit >> shift))
        return false;
    bytes = static_cast<long long>(n << shift);
    return true;
}

// Reads seconds, minutes:seconds or hours:minutes:seconds into milliseconds. "1:02:03.5" runs
// through 1, 62 and 3723, then becomes 3723 * 1000 + 500 = 3723500.
bool parse_time_option(const std::string &text, long long &ms)
{
    // Fields of digits split by colons, the last with an optional fraction.
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t colon; (colon = text.find(':', start)) != std::string::npos; start = colon + 1)
        fields.push_back(text.substr(start, colon - start));
    fields.push_back(text.substr(start));
    if (fields.size() > 3)
        return false;
    long long total = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string &f = fields[i];
        const bool last = i + 1 == fields.size();
        // A point is looked for in the last field only; in an earlier one it stays in whole and
        // fails the digit check.
        const size_t point = last ? f.find('.') : std::string::npos;
        const std::string whole = f.substr(0, point);
        const std::string fraction = point == std::string::npos ? std::string() : f.substr(point + 1);
        // The limit of 12 digits keeps the total within long long even when the first field is
        // hours: below 10^12 * 3,600,000, or 3.6 * 10^18.
        if (whole.empty() || whole.size() > 12 || (point != std::string::npos && fraction.empty())
            || whole.find_first_not_of("0123456789") != std::string::npos
            || fraction.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const long long value = std::stoll(whole);
        // Below the first field, a colon's minutes and seconds count up to 59.
        if (i > 0 && (whole.size() != 2 || value > 59))
            return false;
        total = total * 60 + value;
        if (last) {
            double part = fraction.empty() ? 0.0 : std::stod("0." + fraction);
            // Rounds to the nearest millisecond, and may carry: "59.9996" gives 60000.
            total = total * 1000 + static_cast<long long>(part * 1000.0 + 0.5);
        }
    }
    ms = total;
    return true;
}
