// A program built against the first release's header runs unchanged against this library: it
// fills its shorter settings record with the library's hushband_settings_init, and its files
// are the program's for the same settings (the checks of its records are its own).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace {

const std::string example = std::string(HUSHBAND_SOURCE_DIR) + "/examples/original.wav";

std::string programOutput(const std::vector<std::string>& words) {
    TempDir dir;
    std::vector<std::string> args{example};
    args.insert(args.end(), words.begin(), words.end());
    const ProgramRun run = runProgram(HUSHBAND_PROGRAM, args, dir.path().string());
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return readFile(dir.file("output.wav"));
}

TEST(FirstRelease, ACallerBuiltAgainstItsHeaderRunsUnchanged) {
    TempDir dir;
    const ProgramRun run = runProgram(HUSHBAND_FIRST_RELEASE_CALLER, {example, dir.path().string()}, dir.path().string());
    ASSERT_EQ(run.signal, 0) << "the caller was killed (a write or read past its records?)";
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(readFile(dir.file("default.wav")) == programOutput({}));
    EXPECT_TRUE(readFile(dir.file("stretch.wav")) ==
                programOutput({"50", "8000", "16000", "1.5", "3", "3", "4", "3", "2", "3", "4", "--noise", "0-1"}));
}

} // namespace
