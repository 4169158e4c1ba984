// The exit statuses of the tools: one table, the same number meaning the same thing in each.
#pragma once

#include <string>
#include <vector>

enum class ExitStatus : int {
    Done = 0,
    StationExit = 1,       // the station's own exit button (the tools that run the station)
    // camera-check-replay --expect: a part judged otherwise than expected. The same number: a
    // replay acts on no exit button, so it never ends with StationExit.
    JudgedWrong = 1,
    Usage = 2,             // wrong options, or a file or folder an option names that cannot be used
    UnreadableInput = 3,   // the footage or session cannot be opened, read or replayed as asked
    UnreadableMaster = 4,  // Master.txt is missing or unreadable
    ReplayFailed = 5,      // the replay could not run to the end
    ReportFailed = 6,      // the report could not be written
    IncompleteResults = 7, // results to combine are missing or disagree
};

constexpr int code(ExitStatus status)
{
    return static_cast<int>(status);
}

// What a status means, in a few words ("usage error"). Status 1 is the station's exit button
// for a tool that runs the station for an operator, a part judged wrong for the replay.
const char *exit_status_meaning(ExitStatus status, bool runs_station);

// "Exit status: 0 done, 2 usage error, ..." for the statuses a tool can end with, on one line.
std::string exit_status_text(const std::vector<ExitStatus> &statuses, bool runs_station);
