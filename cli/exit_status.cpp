/*
 * Turns statuses into the words a tool prints: a phrase for one status, and a sentence joining the
 * phrases of a list in its given order.
 */
#include "cli/exit_status.h"

const char *exit_status_meaning(ExitStatus status, bool runs_station)
{
    switch (status) {
    case ExitStatus::Done: return "done";
    // Both names are 1, so a second label would not compile; the flag picks the meaning.
    case ExitStatus::StationExit:  // and JudgedWrong
        return runs_station ? "the station's exit button" : "done with parts judged otherwise than --expect";
    case ExitStatus::Usage: return "usage error";
    case ExitStatus::UnreadableInput: return "the video or session cannot be opened, read or replayed as asked";
    case ExitStatus::UnreadableMaster: return "Master.txt is missing or unreadable";
    case ExitStatus::ReplayFailed: return "the replay could not run to the end";
    case ExitStatus::ReportFailed: return "the report could not be written";
    case ExitStatus::IncompleteResults: return "results to combine are missing or disagree";
    }
    return "";
}

std::string exit_status_text(const std::vector<ExitStatus> &statuses, bool runs_station)
{
    std::string text = "Exit status:";
    // Done and Usage give "Exit status: 0 done, 2 usage error."; an empty list gives "Exit
    // status:.".
    for (size_t i = 0; i < statuses.size(); ++i)
        text += std::string(i ? ", " : " ") + std::to_string(code(statuses[i])) + " " + exit_status_meaning(statuses[i], runs_station);
    return text + ".";
}
