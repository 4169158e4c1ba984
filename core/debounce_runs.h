#pragma once

// A debounce channel's runs of consecutive frames with and without its condition.
struct DebounceRuns {
    int on_run;
    int off_run;
};
