// Every test process gets its own working folder (where "Master.txt" and "find.png" live), its
// own settings location (the counter store) and its own temporary folder, all removed at the
// end; the offscreen platform; and prompts that play into a null sink and are stopped before
// the process ends, which skips the exit-time teardown (see end_process_quietly). A death-test child, which re-runs this binary, finds the folder of its
// parent in the environment and shares it.
#include "harness/headless.h"

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    HeadlessProcess process(argc, argv, QStringLiteral("camera-check-test"), ScratchFolders::WholeProcess,
                            PromptAudio::NullSink, "CAMERA_CHECK_TEST_DIR");
    if (!process.valid())
        return 2;
    // The tunes this test runs share a memory ledger with nobody else's: tests that ctest runs
    // side by side must not shrink each other's budgets.
    qputenv("CAMERA_CHECK_MEMORY_LEDGER", (process.folder() + QStringLiteral("/memory-ledger")).toLocal8Bit());
    const int status = RUN_ALL_TESTS();
    // The player stopped while the application is there, then the folders removed, then the
    // process ends without the exit-time teardown.
    quiet_prompts();
    process.remove_folders();
    end_process_quietly(status);
}
