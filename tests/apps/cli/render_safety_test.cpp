// The renderer against hostile or careless use: empty values, huge numbers,
// endless or unusual inputs, signals at awkward moments, odd paths.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "nebrix/cli/video_pipe.hpp"
#include "render_process.hpp"

namespace nebrix::cli {
namespace {

using test::readFile;
using test::RunResult;
using test::runRender;
using test::runScript;
using test::TempDir;
using test::writeFile;
using Args = std::vector<std::string>;

class Safety : public ::testing::Test {
protected:
    void SetUp() override {
        std::string square(64, '\0'), ring(64, '\0');
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) {
                if (r >= 2 && r <= 5 && c >= 2 && c <= 5) square[std::size_t(r * 8 + c)] = char(200);
                if (r == 1 || r == 6 || c == 1 || c == 6) ring[std::size_t(r * 8 + c)] = char(180);
            }
        writeFile(dir / "a.raw", square);
        writeFile(dir / "b.raw", ring);
    }
    Args scene(Args more = {}) const {
        Args args = {"--N", "8", "--source", dir / "a.raw", "--target", dir / "b.raw", "--steps", "5"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir dir;
};

TEST_F(Safety, EmptyValuesAreRefused) {
    // Each option that takes a value, given an empty one; with every output
    // asked for elsewhere, so that a run that went ahead would show.
    const char* options[] = {"--config", "--N",     "--vf",      "--vd",   "--vg",      "--sigma",   "--dt",
                             "--source", "--target", "--steps",  "--threads", "--out",  "--every",   "--size",
                             "--video",  "--fps",    "--metrics", "--plot", "--contact-sheet", "--dump-density"};
    const auto before = test::listFolder(dir.path().string());
    for (const char* option : options) {
        SCOPED_TRACE(option);
        // "--vf=" is refused by the parser itself, "--vf ''" only by the check.
        for (const Args& form : {Args{option, ""}, Args{std::string(option) + "="}}) {
            Args args = scene({"--out", dir / "frames", "--metrics", dir / "m.csv", "--dump-density", dir / "d.bin"});
            args.insert(args.end(), form.begin(), form.end());
            const RunResult r = runRender(args);
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_EQ(test::countLines(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(option), std::string::npos) << r.err;
            // (--threads has its own range check, which speaks first.)
            if (form.size() == 2 && std::string(option) != "--threads") {
                EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;
            }
            EXPECT_EQ(test::listFolder(dir.path().string()), before);
        }
    }
    for (const Args& args : {Args{"import", "", "-o", dir / "x.raw"}, Args{"import", dir / "a.raw", "-o", ""},
                             Args{"import", dir / "a.raw", "--N", "", "-o", dir / "x.raw"}}) {
        const RunResult r = runRender(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::listFolder(dir.path().string()), before);
}

TEST_F(Safety, CountsTooLargeAreRefusedNotCut) {
    const struct {
        Args args;
        const char* message;
    } cases[] = {
        // steps / every + 2 frames would pass the largest long long.
        {{"--steps", "9223372036854775807", "--every", "1", "--out", dir / "o"}, "frames; at most 1000000"},
        {{"--steps", "9223372036854775806", "--every", "1", "--out", dir / "o"}, "frames; at most 1000000"},
        {{"--steps", "9223372036854775807", "--every", "2", "--out", dir / "o"}, "frames; at most 1000000"},
        // Past what a long long holds: refused, not read as the largest one.
        {{"--steps", "9223372036854775808"}, "--steps"},
        {{"--steps", "99999999999999999999999"}, "--steps"},
        {{"--steps", "-9223372036854775809"}, "--steps"},
        {{"--every", "9223372036854775808"}, "--every"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const RunResult r = runRender(scene(c.args), {"", {}, 20});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_EQ(test::countLines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "o"));
    }
}

TEST_F(Safety, VideoPathsAreNeverReadAsOptionsOrProtocols) {
    if (findExecutable("ffmpeg").empty()) GTEST_SKIP() << "ffmpeg is not installed";
    // Relative paths from the scratch folder, so that the names start with
    // what ffmpeg would otherwise parse.
    for (const char* path : {"-y/v.mp4", "pipe:/v.gif", "-/v.gif"}) {
        SCOPED_TRACE(path);
        std::filesystem::create_directories(dir / std::filesystem::path(path).parent_path().string());
        const RunResult r = runRender(scene({"--every", "1", "--size", "16x16", "--video", path, "-q"}),
                                      {dir.path().string(), {}, 60});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_GT(readFile(dir / path).size(), 100u);
    }
}

TEST_F(Safety, EndlessInputsEndAtOnceWithBoundedMemory) {
    // Under a limit of 400 MB of address space: an input read whole would hit
    // it and abort.
    const std::string limit = "ulimit -v 400000; ";
    const std::string good = " --N 8 --target " + dir / "b.raw" + " --steps 2 -q --dump-density " + dir / "d.bin";
    const struct {
        const char* name;
        std::string script;
        int status;
        const char* message;
    } cases[] = {
        {"zeros", "exec $RENDER --source /dev/zero" + good, 0, ""},
        {"random bytes", "exec $RENDER --source /dev/urandom" + good, 0, ""},
        {"import of zeros", "exec $RENDER import /dev/zero -o " + dir / "x.raw", 2, "not a PNG"},
        {"PNG signature, then zeros", "exec $RENDER --source <(printf '\\x89PNG\\r\\n\\x1a\\n'; cat /dev/zero)" + good,
         2, "cannot decode the PNG"},
        {"JPEG markers, then zeros", "exec $RENDER --source <(printf '\\xff\\xd8\\xff\\xe0'; cat /dev/zero)" + good,
         2, "cannot decode the JPEG"},
        {"PGM header, then zeros", "exec $RENDER --source <(printf 'P5 4096 4096 255\\n'; cat /dev/zero)" + good, 0, ""},
        {"scene file of zeros", "exec $RENDER --config /dev/zero" + good, 2, "longer than"},
        {"scene file with an endless path",
         "exec $RENDER --config <(printf '8 1 0.5 0 1.5 0.001 '; cat /dev/zero)" + good, 2, "longer than"},
        {"PGM header over the limit", "exec $RENDER --source <(printf 'P5 9000 9000 255\\n'; cat /dev/zero)" + good, 2,
         "at most 67108864 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "d.bin");
        const RunResult r = runScript(limit + c.script, {"", {}, 60});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::filesystem::exists(dir / "d.bin"), c.status == 0);
    }
}

TEST_F(Safety, PipesAreReadOnce) {
    std::string picture = "P5 4 4 255\n";
    for (int k = 0; k < 16; ++k) picture += static_cast<char>(k * 16);
    writeFile(dir / "p.pgm", picture);
    const std::string tail = " --N 8 --steps 5 -q --dump-density ";
    RunResult r = runRender(scene({"--target", dir / "p.pgm", "--dump-density", dir / "files.bin", "-q"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string a = dir / "a.raw", p = dir / "p.pgm";
    for (const std::string& script :
         {"$RENDER --source <(cat " + a + ") --target " + p + tail + dir / "pipe.bin",
          "cat " + a + " | $RENDER --source /dev/stdin --target " + p + tail + dir / "pipe.bin",
          "cat " + p + " | $RENDER --source " + a + " --target /dev/stdin" + tail + dir / "pipe.bin",
          "$RENDER --source " + a + " --target <(cat " + p + ")" + tail + dir / "pipe.bin"}) {
        SCOPED_TRACE(script);
        std::filesystem::remove(dir / "pipe.bin");
        r = runScript(script, {"", {}, 60});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(readFile(dir / "pipe.bin") == readFile(dir / "files.bin"));
    }
    // A picture to import through a pipe.
    r = runScript("cat " + p + " | $RENDER import /dev/stdin --N 4 -o " + dir / "p.raw", {"", {}, 60});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(dir / "p.raw").size(), 16u);
}

TEST_F(Safety, CtrlCWhileWaitingForAFifoIsAnInterruption) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const Args& extra : {Args{"--source", dir / "fifo"}, Args{"--config", dir / "fifo"}}) {
        SCOPED_TRACE(extra[0]);
        Args args = scene({"--dump-density", dir / "d.bin", "-q"});
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<std::string> storage = {NEBRIX_RENDER_PATH};
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string errPath = dir / "err";
        posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        ASSERT_EQ(posix_spawn(&pid, NEBRIX_RENDER_PATH, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(pid, SIGINT);
        int status = 0;
        for (int k = 0; k < 200 && ::waitpid(pid, &status, WNOHANG) == 0; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (::waitpid(pid, &status, WNOHANG) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "still waiting 2 s after Ctrl-C";
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 130) << readFile(errPath);
        EXPECT_NE(readFile(errPath).find("interrupted"), std::string::npos) << readFile(errPath);
        EXPECT_FALSE(std::filesystem::exists(dir / "d.bin"));
    }
}

TEST_F(Safety, RunningOutOfMemoryIsAMessage) {
    // A frame of 8192 x 8192 pixels takes 64 MB, beyond a 40 MB limit.
    const RunResult r = runScript("ulimit -v 40000; exec $RENDER --N 8 --source " + dir / "a.raw" + " --target " +
                                      dir / "b.raw" + " --steps 2 --size 8192x8192 --out " + dir / "frames",
                                  {"", {}, 60});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(test::countLines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << r.err;
    for (const auto& name : test::listFolder(dir / "frames")) EXPECT_NE(name[0], '.') << name;
}

}  // namespace
}  // namespace nebrix::cli
