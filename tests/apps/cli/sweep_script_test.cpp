// What a sweep writes for elsewhere: the shell commands of --print-commands
// and the Slurm array script of --slurm, read back by the shell they are for.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "render_process.hpp"
#include "sweep_slurm.hpp"

namespace nebrix::cli {
namespace {

using test::readFile;
using test::RunResult;
using test::TempDir;
using test::writeFile;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// Names an outsider may choose for a file or a folder, each written to do
// more than name it if it were read as shell or as a Slurm directive.
const std::vector<std::string> kHostileNames = {
    "new\ntouch PWNED\n", "with space", "100%", "50%A_%a", "$(touch PWNED)", "`touch PWNED`", "it's",
    "\"dq\"",             "#not a comment", "a;touch PWNED", "*",   "x=1",     "-n",            "back\\slash",
    "caf\xc3\xa9",        "$HOME",          "a|touch PWNED", "&"};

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

// Each hostile name as the program's own path, the scene's, --out and a
// render option's value: the script's command, run by bash, gives the program
// each name as one argument, intact, and runs nothing else.
TEST(SweepScript, HostileNamesReachTheProgramIntactAndNothingElseRuns) {
    TempDir dir;
    for (std::size_t k = 0; k < kHostileNames.size(); ++k) {
        const std::string& name = kHostileNames[k];
        const fs::path folder = dir / ("case" + std::to_string(k));
        fs::create_directories(folder);
        // A program that records its arguments, NUL after each.
        const std::string program = folder / ("nebrix-render " + name);
        writeFile(program, "#!/bin/sh\nfor a; do printf '%s\\0' \"$a\"; done > \"$ARGV_OUT\"\n");
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        const Args sweepArguments = {"sweep", folder / (name + ".toml"), "--vary", "vf=1", "--out", folder / name};
        const Args renderOptions = {"--name", name};
        writeFile(folder / "s.sbatch", slurmArrayScript(program, sweepArguments, renderOptions, {1, 2}, folder, 1));
        test::RunOptions options;
        options.cwd = folder;
        options.env["SLURM_ARRAY_TASK_ID"] = "2";
        options.env["ARGV_OUT"] = folder / "argv";
        const RunResult r = test::runProgram("/bin/bash", {folder / "s.sbatch"}, options);
        EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
        Args expected = sweepArguments;
        expected.insert(expected.end(), {"--task", "2", "--"});
        expected.insert(expected.end(), renderOptions.begin(), renderOptions.end());
        std::string recorded;
        for (const std::string& a : expected) recorded += a + '\0';
        EXPECT_EQ(readFile(folder / "argv"), recorded) << name;
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        EXPECT_NE(entry.path().filename().string(), "PWNED") << entry.path();
}

// The tasks' logs go to --out: written into the #SBATCH line so that its
// parser and Slurm's file-name patterns take the folder as it is (a '%'
// doubled; quoted where it holds more than plain characters), and refused,
// by the character, where it cannot be (a newline or another control
// character ends or hides the directive; a backslash turns the patterns off).
TEST(SweepScript, TheLogFolderIsWrittenAsSlurmReadsItOrRefused) {
    const struct {
        std::string folder;
        const char* line;  // the --output directive, or why the folder is refused
    } cases[] = {
        {"/o", "#SBATCH --output=/o/slurm-%A_%a.log"},
        {"/o/vf=1,a:b@c+d", "#SBATCH --output=/o/vf=1,a:b@c+d/slurm-%A_%a.log"},
        {"/o/100%", "#SBATCH --output=/o/100%%/slurm-%A_%a.log"},
        {"/o/with space", "#SBATCH --output=\"/o/with space/slurm-%A_%a.log\""},
        {"/o/50%A_%a", "#SBATCH --output=/o/50%%A_%%a/slurm-%A_%a.log"},
        {"/o/\"dq\" 'sq' #h", "#SBATCH --output=\"/o/\\\"dq\\\" 'sq' #h/slurm-%A_%a.log\""},
        {"/o/$(x) `y` ;&|", "#SBATCH --output=\"/o/$(x) `y` ;&|/slurm-%A_%a.log\""},
        {"/o/new\ntouch PWNED", "a newline"},
        {"/o/a\rb", "a carriage return"},
        {"/o/a\tb", "a tab"},
        {std::string("/o/a\x01" "b"), "the control character 0x01"},
        {"/o/a\x7f" "b", "the control character 0x7f"},
        {"/o/back\\slash", "a backslash"},
    };
    for (const auto& c : cases) {
        const auto why = checkSlurmLogFolder(c.folder);
        const std::string expected = c.line;
        if (expected.rfind("#SBATCH", 0) == 0) {
            EXPECT_EQ(why, std::nullopt) << c.folder;
            const std::string script = slurmArrayScript("/p", {"sweep"}, {}, {1}, c.folder, 1);
            EXPECT_NE(script.find("\n" + expected + "\n"), std::string::npos) << c.folder << "\n" << script;
        } else {
            ASSERT_NE(why, std::nullopt) << c.folder;
            EXPECT_NE(why->find(expected), std::string::npos) << *why;
        }
    }
}

}  // namespace
}  // namespace nebrix::cli
