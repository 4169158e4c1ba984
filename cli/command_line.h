// A tool's command line: its options defined once, with descriptions, from which --help is
// made. Every tool also takes --help (-h) and --version, which print on stdout and end with 0,
// and refuses an unknown option or an argument it does not take with one line on stderr and
// status 2, before it creates anything.
#pragma once

#include "cli/exit_status.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct OptionDefinition {
    enum Value {
        None,      // a switch: --tune
        Required,  // --fps RATE or --fps=RATE
        Optional,  // --sim [VIDEO]: the next argument, unless it is an option
    };
    std::string name;        // without the dashes
    Value value = None;
    std::string value_name;  // shown in the help: RATE
    std::string description;  // one paragraph, wrapped by the help
    bool repeatable = false;  // else given at most once
};

struct ToolDefinition {
    std::string name;      // camera-check-replay
    std::string synopsis;  // after the name in the usage line: "[options] VIDEO"
    // Before and after the options: prose whose runs of lines of one indent are wrapped again
    // as paragraphs for the help's width.
    std::string description;
    std::vector<OptionDefinition> options;
    std::string positional_name;  // VIDEO; empty when the tool takes none
    int min_positional = 0;
    int max_positional = 0;
    std::string epilogue;
    std::vector<ExitStatus> statuses;
    bool runs_station = false;  // for an operator, with its exit button
    // The tool makes a Qt application object: Qt's own options (-platform NAME, -display NAME,
    // -style NAME, ...) are let through to it.
    bool application_options = false;
};

struct CommandLine;

// The options given and their values, as bytes of the command line.
class GivenOptions
{
public:
    bool has(const std::string &name) const { return values_.count(name) != 0; }
    // The last value given ("" for a switch or an optional value left out).
    std::string value(const std::string &name) const;
    std::vector<std::string> values(const std::string &name) const;
    const std::vector<std::string> &positional() const { return positional_; }

private:
    friend CommandLine parse_command_line(const ToolDefinition &tool, const std::vector<std::string> &arguments);
    std::map<std::string, std::vector<std::string>> values_;
    std::vector<std::string> positional_;
};

struct CommandLine {
    enum Outcome { Run, Help, Version, Refused };
    Outcome outcome = Run;
    std::string error;  // Refused: the one line's text, without the tool's name
    GivenOptions options;
    std::vector<size_t> application_arguments;  // where Qt's own options (and values) are in the arguments
};

// `arguments` without the program's name.
CommandLine parse_command_line(const ToolDefinition &tool, const std::vector<std::string> &arguments);

// The --help text.
std::string help_text(const ToolDefinition &tool);

// The project's version, as CMake's project() gives it.
const char *project_version();

// For main(): parses argv, prints the help or the version on stdout or the refusal on stderr,
// and returns the status to end with when the tool must not go on. Otherwise `options` holds
// what was given, and argc/argv keep the program's name and Qt's own options only, for the
// application object.
std::optional<ExitStatus> take_command_line(const ToolDefinition &tool, int &argc, char **argv,
                                            GivenOptions &options);

// A size in bytes: digits with an optional K, M or G (powers of 1024), nothing else (no sign,
// space, fraction or B), at most 2^62. False for anything else.
bool parse_byte_size(const std::string &text, long long &bytes);
// A time given on the command line: seconds ("83", "83.25"), "mm:ss" or "hh:mm:ss", each with
// a fraction of a second after a point; minutes and seconds below 60 after a colon. Into whole
// milliseconds (a fraction rounds to the nearest); false for anything else.
bool parse_time_option(const std::string &text, long long &ms);

// "camera-check-replay: message" as one line on `out` (stderr when null).
void print_tool_message(const std::string &tool, const std::string &message, std::FILE *out = nullptr);
