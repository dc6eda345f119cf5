// What a sweep writes for elsewhere: the shell commands of --print-commands
// and the Slurm array script of --slurm, read back by the shell they are for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render_process.hpp"
#include "sweep_slurm.hpp"

namespace nebrix::cli {
namespace {

using test::RunResult;
using Args = std::vector<std::string>;

TEST(SweepScript, SlurmArrayRanges) {
    EXPECT_EQ(slurmArrayRange({1, 2, 3, 4}), "1-4");
    EXPECT_EQ(slurmArrayRange({2, 4, 5, 6, 9}), "2,4-6,9");
    EXPECT_EQ(slurmArrayRange({7}), "7");
    // The cores a task asks for are the runs' threads.
    const std::string script = slurmArrayScript("/p/nebrix-render", {"sweep", "/s.toml"}, {"--threads", "2"}, {1, 2}, "/o", 2);
    EXPECT_NE(script.find("#SBATCH --cpus-per-task=2\n"), std::string::npos) << script;
    EXPECT_NE(script.find("\nexec '/p/nebrix-render' sweep /s.toml --task \"$SLURM_ARRAY_TASK_ID\" -- --threads 2\n"),
              std::string::npos)
        << script;
}

TEST(SweepScript, ShellQuotingSurvivesTheShell) {
    const std::string awkward[] = {"plain", "with space", "it's", "\"q\"", "$HOME", "`id`", "a\\b", "*", "",
                                   "-n", "new\nline", "x=1"};
    std::string script = "printf '%s|' ";
    std::string expected;
    for (const std::string& word : awkward) {
        script += shellQuote(word) + " ";
        expected += word + "|";
    }
    const RunResult r = test::runProgram("/bin/sh", {"-c", script});
    EXPECT_EQ(r.out, expected);
    // A program path with '=' is still run as a command, not read as an assignment.
    EXPECT_EQ(sweepShellCommand("a=b/prog", "/o/vf=1", {"--x"}), "mkdir -p -- /o/vf=1 && 'a=b/prog' --x");
}

}  // namespace
}  // namespace nebrix::cli
