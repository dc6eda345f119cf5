// The renderer against hostile or careless use: empty values, huge numbers,
// endless or unusual inputs, signals at awkward moments, odd paths.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "nebrix/outputs/video_pipe.hpp"
#include "background_run.hpp"
#include "render_process.hpp"
#include "scratch_devices.hpp"

namespace nebrix::cli {
namespace {

// A limit on the address space is how these tests make memory run out or
// hold a run to a bound. A sanitizer reserves terabytes of shadow memory at
// start and cannot run under one, so in such a build the limit is left out:
// the behaviour is still checked, the bound is not.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// Gives a shell prefix that ends in "; ", so that it can stand directly in front of a command:
// addressLimit(400000) becomes "ulimit -v 400000; ". Bash counts this limit in units of 1024
// bytes. The limit holds for the shell that sets it and for the processes started from it, so it
// ends with the script and does not reach the test program or a later runScript.
std::string addressLimit(int kilobytes) {
    return kSanitized ? std::string() : "ulimit -v " + std::to_string(kilobytes) + "; ";
}

using test::readFile;
using test::RunResult;
using test::runRender;
using test::runScript;
using test::TempDir;
using test::writeFile;
using Args = std::vector<std::string>;

using test::Background;
using test::waitUntil;

// Names in a folder that a run must never leave behind: its hidden files.
std::vector<std::string> hiddenFiles(const std::string& folder) {
    // Keeps the order in which listFolder gives the names. Some tests compare the result with a
    // whole list, so a list they expect has to be in sorted order too.
    std::vector<std::string> hidden;
    for (const auto& name : test::listFolder(folder))
        if (name[0] == '.') hidden.push_back(name);
    return hidden;
}

// googletest makes a new fixture object for each test, so a test starts with a scratch folder of
// its own that holds just the two pictures. The tests can therefore compare whole folder listings:
// a name beyond a.raw and b.raw was put there by the test or by a run it started.
class Safety : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeSquareAndRing(dir / "a.raw", dir / "b.raw");
    }
    // Builds the arguments of a small run that succeeds as it stands, with the caller's options
    // after it. The order matters: many tests repeat an option given here, such as --steps or
    // --target, and count on the later value being the one used. Options placed before the
    // defaults would lose to them.
    Args scene(Args more = {}) const {
        Args args = {"--N", "8", "--source", dir / "a.raw", "--target", dir / "b.raw", "--steps", "5"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    // The / operator gives a plain string and binds tighter than +, so " --target " + dir /
    // "b.raw" + " --steps 2" joins the whole path into the command without parentheses.
    TempDir dir;
};

// Gives the empty value last, after a valid scene and three valid outputs. For --out, --metrics
// and --dump-density it thus follows a good value of the same option, and has to be refused all
// the same.
TEST_F(Safety, EmptyValuesAreRefused) {
    // Each option that takes a value, given an empty one; with every output
    // asked for elsewhere, so that a run that went ahead would show.
    const char* options[] = {
        "--config", "--N",   "--vf",     "--vd",      "--vg",      "--sigma",     "--dt",          "--source",
        "--target", "--steps", "--threads", "--gathering", "--gathering-reach", "--pressure", "--limiter",
        "--out",    "--every", "--size",  "--format",  "--color",   "--name",      "--start-number", "--video",
        "--fps",    "--metrics", "--plot", "--contact-sheet", "--dump-density"};
    // Taken before the first run and compared after each one, so that a file, a folder or a hidden
    // temporary left by a refused run shows at the option that caused it.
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
            // The two-argument form reaches the renderer's own check, whose message has to say
            // what is wrong. For the form with "=", the wording is the parser's, so there just the
            // option's name is asked for.
            if (form.size() == 2) {
                EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;
            }
            EXPECT_EQ(test::listFolder(dir.path().string()), before);
        }
    }
    // The import command has its own argument list: the input picture by position, then -o and
    // --N. Each of the three is given empty once, with the others valid.
    for (const Args& args : {Args{"import", "", "-o", dir / "x.raw"}, Args{"import", dir / "a.raw", "-o", ""},
                             Args{"import", dir / "a.raw", "--N", "", "-o", dir / "x.raw"}}) {
        const RunResult r = runRender(args);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("empty"), std::string::npos) << r.err;
    }
    EXPECT_EQ(test::listFolder(dir.path().string()), before);
}

TEST_F(Safety, CountsTooLargeAreRefusedNotCut) {
    // 9223372036854775807 is the largest long long. With --every 1, even 9223372036854775806 steps
    // pass it by one once 2 is added, so a careless count would overflow and could slip under the
    // limit of 1000000. With --every 2 the sum is 4611686018427387905, which fits, and tests the
    // plain comparison.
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
        // The third member of the options is the time limit in seconds. A run that accepted the
        // count would be killed after 20 seconds and come back as 1009 (1000 plus SIGKILL's 9),
        // which fails the check of the status below instead of blocking the tests.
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
        // The folders named "-y", "pipe:" and "-" have to exist first, since the run is to write
        // into them. To the file system these are ordinary names; they are special just to a
        // program that parses its arguments.
        std::filesystem::create_directories(dir / std::filesystem::path(path).parent_path().string());
        // The working folder is the scratch folder, so the path can be passed as it is. With dir
        // in front it would start with "/" and the test would prove nothing.
        const RunResult r = runRender(scene({"--every", "1", "--size", "16x16", "--video", path, "-q"}),
                                      {dir.path().string(), {}, 60});
        EXPECT_EQ(r.status, 0) << r.err;
        // The size is checked as well as the status, so that a video that went to another place,
        // or a file that was opened and hardly written, does not pass.
        EXPECT_GT(readFile(dir / path).size(), 100u);
    }
}

TEST_F(Safety, EndlessInputsEndAtOnceWithBoundedMemory) {
    // Under a limit of 400 MB of address space: an input read whole would hit
    // it and abort.
    const std::string limit = addressLimit(400000);
    // The part shared by the scene cases. It ends with the dump, whose presence is used below as
    // the sign that a run got to its end.
    const std::string good = " --N 8 --target " + dir / "b.raw" + " --steps 2 -q --dump-density " + dir / "d.bin";
    // Scripts are needed because <( ) is bash's way to hand a pipe over as a path. With exec the
    // renderer takes the shell's place: its status, or the signal that ended it, is what
    // runProgram sees, and the time limit kills the renderer itself. The cases that succeed need a
    // fixed number of bytes: a PGM of 4096 x 4096 takes 16777216 and leaves the rest unread. 9000
    // x 9000 is 81000000 pixels, above the 67108864 (8192 x 8192) allowed.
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
        {"PNG header of 8192 x 8192, then zeros",
         "exec $RENDER --source <(printf '\\x89\\x50\\x4e\\x47\\x0d\\x0a\\x1a\\x0a\\x00\\x00\\x00\\x0d\\x49\\x48\\x44\\x52\\x00\\x00\\x20\\x00\\x00\\x00\\x20\\x00\\x08\\x00\\x00\\x00\\x00\\x57\\xc1\\x95\\x85'; cat /dev/zero)" + good, 2, "cannot decode the PNG"},
        {"JPEG markers, then zeros", "exec $RENDER --source <(printf '\\xff\\xd8\\xff\\xe0'; cat /dev/zero)" + good,
         2, "cannot decode the JPEG"},
        {"PGM header, then zeros", "exec $RENDER --source <(printf 'P5 4096 4096 255\\n'; cat /dev/zero)" + good, 0, ""},
        {"scene file of zeros", "exec $RENDER --config /dev/zero" + good, 2, "longer than"},
        {"scene file with an endless path",
         "exec $RENDER --config <(printf '8 1 0.5 0 1.5 0.001 '; cat /dev/zero)" + good, 2, "longer than"},
        {"TOML scene file of zeros", "ln -s /dev/zero " + dir / "z.toml" + "; exec $RENDER --config " + dir / "z.toml" + good,
         2, "larger than a scene file can be"},
        {"PGM header over the limit", "exec $RENDER --source <(printf 'P5 9000 9000 255\\n'; cat /dev/zero)" + good, 2,
         "at most 67108864 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that succeeds leaves its dump behind. Without this removal the next case,
        // expected to fail, would find that file and be reported as having written it.
        std::filesystem::remove(dir / "d.bin");
        const RunResult r = runScript(limit + c.script, {"", {}, 60});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::filesystem::exists(dir / "d.bin"), c.status == 0);
    }
}

// A pipe cannot be rewound or opened again for the same bytes, so a reader that looks at the first
// bytes to tell the format has to keep them for the decoder. The result from ordinary files is the
// reference, and the same pictures through pipes have to give the same dump, byte for byte.
TEST_F(Safety, PipesAreReadOnce) {
    std::string picture = "P5 4 4 255\n";
    // Sixteen different grey levels, 0, 16, 32 up to 240, so that a lost or shifted byte changes
    // the picture. Levels from 128 on may be negative as a char, but the byte written is the same.
    for (int k = 0; k < 16; ++k) picture += static_cast<char>(k * 16);
    writeFile(dir / "p.pgm", picture);
    const std::string tail = " --N 8 --steps 5 -q --dump-density ";
    RunResult r = runRender(scene({"--target", dir / "p.pgm", "--dump-density", dir / "files.bin", "-q"}));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string a = dir / "a.raw", p = dir / "p.pgm";
    // Both pictures are sent both ways, through <( ) and through standard input. runProgram gives
    // bash /dev/null as its input, but within a pipeline the renderer reads from cat. The status
    // bash returns is that of the last command, which is the renderer.
    for (const std::string& script :
         {"$RENDER --source <(cat " + a + ") --target " + p + tail + dir / "pipe.bin",
          "cat " + a + " | $RENDER --source /dev/stdin --target " + p + tail + dir / "pipe.bin",
          "cat " + p + " | $RENDER --source " + a + " --target /dev/stdin" + tail + dir / "pipe.bin",
          "$RENDER --source " + a + " --target <(cat " + p + ")" + tail + dir / "pipe.bin"}) {
        SCOPED_TRACE(script);
        // The dump of the script before would equal the reference, so a run that wrote nothing
        // would pass if it were still there.
        std::filesystem::remove(dir / "pipe.bin");
        r = runScript(script, {"", {}, 60});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(readFile(dir / "pipe.bin") == readFile(dir / "files.bin"));
    }
    // A picture to import through a pipe.
    r = runScript("cat " + p + " | $RENDER import /dev/stdin --N 4 -o " + dir / "p.raw", {"", {}, 60});
    EXPECT_EQ(r.status, 0) << r.err;
    // 4 x 4 cells at one byte each.
    EXPECT_EQ(readFile(dir / "p.raw").size(), 16u);
}

// Opening a FIFO for reading blocks until a writer opens it, and none does here. The signal thus
// finds the run inside the opening of an input, before the first step, where a flag looked at
// between steps would not be seen.
TEST_F(Safety, CtrlCWhileWaitingForAFifoIsAnInterruption) {
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    for (const Args& extra : {Args{"--source", dir / "fifo"}, Args{"--config", dir / "fifo"}}) {
        SCOPED_TRACE(extra[0]);
        Args args = scene({"--dump-density", dir / "d.bin", "-q"});
        // The FIFO comes after the scene's own --source, so that it is the one opened.
        args.insert(args.end(), extra.begin(), extra.end());
        Background run(args, dir / "err");
        // Gives the run time to start and reach the blocking open. A signal sent at once could
        // arrive before the renderer has set up its handling of it.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ::kill(run.pid(), SIGINT);
        // 130 is the shell's convention for an end by Ctrl-C, 128 plus SIGINT's 2. The renderer
        // exits with it by itself; a process killed by the signal would have no exit status of its
        // own.
        EXPECT_EQ(run.waitFor(std::chrono::seconds(2)), 130) << run.err();
        EXPECT_NE(run.err().find("interrupted"), std::string::npos) << run.err();
        EXPECT_FALSE(std::filesystem::exists(dir / "d.bin"));
    }
}

TEST_F(Safety, RunningOutOfMemoryIsAMessage) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer cannot run under a limit on the address space";
    // A frame of 8192 x 8192 pixels takes 64 MB, beyond a 40 MB limit.
    const RunResult r = runScript(addressLimit(40000) + "exec $RENDER --N 8 --source " + dir / "a.raw" + " --target " +
                                      dir / "b.raw" + " --steps 2 --size 8192x8192 --quiet --out " + dir / "frames",
                                  {"", {}, 60});
    // An allocation failure that nobody catches ends a C++ program with SIGABRT, which runProgram
    // would report as 1006. Status 2 and a single line show that it was caught and turned into a
    // message.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(test::countLines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("not enough memory"), std::string::npos) << r.err;
    // Frames may or may not have been started when memory ran out, so just the hidden names are
    // ruled out here.
    for (const auto& name : test::listFolder(dir / "frames")) EXPECT_NE(name[0], '.') << name;
}

TEST_F(Safety, StopsWithinASecondWhateverFfmpegDoes) {
    const std::string ffmpeg = findExecutable("ffmpeg");
    if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is not installed";
    std::filesystem::create_directories(dir / "stuck");
    // With exec the shell becomes the sleep, so the renderer's child is a single process.
    // Otherwise, killing the shell could leave the sleep running behind it.
    writeFile(dir / "stuck/ffmpeg", "#!/bin/sh\nexec sleep 1000\n");  // never reads
    std::filesystem::permissions(dir / "stuck/ffmpeg", std::filesystem::perms::owner_all);
    const std::string realPath = std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");

    const struct {
        const char* name;
        int signal;
        bool stuck;         // the stuck stand-in, else the real ffmpeg, stopped with SIGSTOP
        bool keepsVideo;    // a healthy ffmpeg finishes the video of the frames so far
    } cases[] = {
        {"stuck ffmpeg, Ctrl-C", SIGINT, true, false},
        {"stopped ffmpeg, SIGTERM", SIGTERM, false, false},
        {"stopped ffmpeg, Ctrl-C", SIGINT, false, false},
        {"healthy ffmpeg, Ctrl-C", SIGINT, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directories(dir / "out");
        Background run(scene({"--steps", "100000000", "--every", "1", "--video", dir / "out/v.mp4", "--metrics",
                              dir / "out/m.csv", "-q"}),
                       dir / "err", c.stuck ? dir / "stuck:" + realPath : "");
        ASSERT_TRUE(waitUntil([&] { return !run.children().empty(); }, std::chrono::seconds(10)));
        // Lets frames pile up in the pipe. A child that does not read leaves it full, and the run
        // then waits in a write, which is the hard moment to be interrupted.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const pid_t child = run.children().front();
        // The real ffmpeg is stopped after it has started normally. The second pause again lets
        // the pipe fill, so that the signal meets a blocked write here too.
        if (!c.stuck && !c.keepsVideo) {
            ::kill(child, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ::kill(run.pid(), c.signal);
        // A stuck or stopped child must not hold the run up, hence the short limit. A healthy
        // ffmpeg is given the time to encode what it has and close the file.
        const int status = run.waitFor(std::chrono::milliseconds(c.keepsVideo ? 10000 : 1500));
        EXPECT_EQ(status, 130) << run.err();
        EXPECT_NE(run.err().find("interrupted after step"), std::string::npos) << run.err();
        // Signal 0 is not delivered; kill just reports whether the process exists. A child that
        // has ended but has not been waited for still counts as existing, so this also asks that
        // it was collected.
        EXPECT_EQ(::kill(child, 0) != 0, true) << "ffmpeg still runs";
        EXPECT_EQ(std::filesystem::exists(dir / "out/v.mp4"), c.keepsVideo);
        if (!c.keepsVideo) {
            EXPECT_NE(run.err().find("video was discarded"), std::string::npos) << run.err();
        }
        EXPECT_TRUE(std::filesystem::exists(dir / "out/m.csv"));
        EXPECT_TRUE(hiddenFiles(dir / "out").empty());
        // No exit status came back, so the child may still be asleep or stopped. SIGKILL ends a
        // stopped process as well, and nothing outlives the test.
        if (status < 0) ::kill(child, SIGKILL);
    }
}

// Closing a terminal sends SIGHUP, which by default would end the process on the spot. Here the
// frames and the table have to agree afterwards: the table's lines without the heading equal the
// folder's files without the scene. Three frames mean four lines and four files.
TEST_F(Safety, HangUpEndsTheRunLikeCtrlC) {
    Background run(scene({"--steps", "10000000", "--every", "20", "--out", dir / "frames", "--metrics",
                          dir / "m.csv", "-q"}),
                   dir / "err");
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "frames/frame_000001.png"); },
                          std::chrono::seconds(30)));
    ::kill(run.pid(), SIGHUP);
    EXPECT_EQ(run.waitFor(std::chrono::seconds(5)), 130) << run.err();
    EXPECT_NE(run.err().find("interrupted after step"), std::string::npos) << run.err();
    // The frames' folder holds the frames and the run's resolved scene.
    EXPECT_EQ(test::countLines(readFile(dir / "m.csv")) - 1,
              static_cast<int>(test::listFolder(dir / "frames").size()) - 1);
    EXPECT_TRUE(hiddenFiles(dir.path().string()).empty());
    EXPECT_TRUE(hiddenFiles(dir / "frames").empty());
}

TEST_F(Safety, ALaterRunRemovesOnlyTheLeftoversOfAKilledOne) {
    const std::string ffmpeg = findExecutable("ffmpeg");
    const std::string out = dir / "out";
    std::filesystem::create_directories(out);
    // Shared by the killed run and the later one, because leftovers are recognised by the name of
    // the output they were meant for.
    Args outputs = {"--every", "1", "--metrics", out + "/m.csv", "--out", out + "/frames", "-q"};
    if (!ffmpeg.empty()) outputs.insert(outputs.end(), {"--video", out + "/v.mp4"});
    {
        // 900000 steps with a frame at each one stay below the limit of 1000000 frames, so the run
        // starts, yet it cannot finish before it is killed.
        Args args = scene({"--steps", "900000"});
        args.insert(args.end(), outputs.begin(), outputs.end());
        Background run(args, dir / "err");
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(out + "/frames/frame_000003.png"); },
                              std::chrono::seconds(30)));
        ::kill(run.pid(), SIGKILL);
        // SIGKILL cannot be caught, so the run has no chance to tidy up. It has to be gone before
        // the next run starts, since a leftover whose writer still runs is to be kept.
        run.waitFor(std::chrono::seconds(5));
    }
    const auto left = hiddenFiles(out);
    ASSERT_FALSE(left.empty()) << "the killed run left no temporary file";
    // Let a killed run's ffmpeg see the end of its input and finish.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Look-alikes that are not a dead run's temporaries of these outputs.
    const std::string live = std::to_string(::getpid());
    // A temporary is named by a dot, the output's name, ".nebrix-", the writer's process id, a dot
    // and six characters. Each name here departs from that in one respect, or belongs to a live
    // process: this test's own id is used for that. 999999999 is above the highest process id
    // Linux gives out, so it stands for a dead writer.
    const std::vector<std::string> others = {
        ".m.csv.nebrix-" + live + ".abcdef",   // a writer that still runs
        ".m.csv.abcdef",                        // another program's
        ".notes.csv.nebrix-999999999.abcdef",   // not one of this run's outputs
        ".m.csv.nebrix-0123.abcdef",            // no process id
        ".m.csv.nebrix-999999999.abc",          // not the writer's pattern
    };
    for (const auto& name : others) writeFile(out + "/" + name, "keep");
    // This folder and the link after it match the pattern in full, with a dead process id and six
    // characters at the end. They have to stay because they are not regular files.
    std::filesystem::create_directories(out + "/.m.csv.nebrix-999999998.folder");
    std::filesystem::create_symlink(dir / "a.raw", out + "/.m.csv.nebrix-999999997.linked");

    // The killed run has left frames and perhaps more under the same names, so the later run needs
    // --overwrite to go ahead.
    Args args = scene({"--steps", "3", "--overwrite"});
    args.insert(args.end(), outputs.begin(), outputs.end());
    const RunResult r = runRender(args, {"", {}, 60});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> expected = others;
    expected.push_back(".m.csv.nebrix-999999998.folder");
    expected.push_back(".m.csv.nebrix-999999997.linked");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(hiddenFiles(out), expected);
    EXPECT_TRUE(hiddenFiles(out + "/frames").empty());
    // The names alone would not show a file that was emptied or written anew.
    for (const auto& name : others) EXPECT_EQ(readFile(out + "/" + name), "keep");
}

TEST_F(Safety, ASavedSceneIsNeverMadeFromAPipe) {
    // The pipe is read once by the run; a digest taken after would be of
    // nothing and the scene could not be run again.
    const std::string script = "exec $RENDER --source <(cat " + dir / "a.raw" + ") --target " + dir / "b.raw" +
                               " --N 8 --steps 2 -q --save-scene " + dir / "s.toml" + " --metrics " + dir / "m.csv";
    // PipesAreReadOnce runs a scene from such a pipe with success, so it is the wish to save the
    // scene that makes this an error. A saved scene has to name inputs that can be read again.
    const RunResult r = runScript(script, {"", {}, 60});
    // Known before the first step: bad input, and nothing else is written.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "m.csv"));
    EXPECT_NE(r.err.find("not one (a pipe or a device)"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "s.toml"));
}

TEST_F(Safety, LeftoversOfNamedFramesAndNpyDumpsAreRemoved) {
    // What a killed run leaves for frames named by a pattern and for a .npy
    // dump goes too; a dead writer's file for another sequence stays.
    const std::string frames = dir / "frames";
    std::filesystem::create_directories(frames);
    // The ending of a temporary whose writer cannot be running, put after the output's name to
    // make leftovers of different outputs.
    const std::string dead = ".nebrix-999999999.abcdef";
    for (const std::string name : {".smoke.1001.exr", ".smoke.1002.exr"}) writeFile(frames + "/" + name + dead, "x");
    writeFile(dir / (".d.npy" + dead), "x");
    // The first belongs to frames of another name. The second has this run's name and number but
    // another extension, so the match has to take in the whole file name. They are listed in
    // sorted order, as the comparison below needs.
    const std::vector<std::string> others = {".frame_000001.png" + dead, ".smoke.1001.png" + dead};
    for (const auto& name : others) writeFile(frames + "/" + name, "keep");

    // With four # signs and the start number 1001, the run's frames are smoke.1001.exr and on, the
    // names the leftovers above were made for.
    const RunResult r = runRender(scene({"--steps", "2", "--out", frames, "--name", "smoke.####.exr",
                                         "--start-number", "1001", "--dump-density", dir / "d.npy", "-q"}));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hiddenFiles(frames), others);
    EXPECT_TRUE(hiddenFiles(dir.path().string()).empty());
    EXPECT_TRUE(std::filesystem::exists(frames + "/smoke.1002.exr"));
}

TEST_F(Safety, PicturesAtThePixelLimitDecodeInBoundedMemory) {
    // 8192 x 8192 pixels: a 65 KB PNG, a 40 KB JPEG of that size (each of
    // its blocks two bits: no change of level, end of block) and a PGM. Under 300 MB of address space, which
    // the whole picture's grey levels (512 MB) alone would pass.
    const std::string make = R"(
import struct, sys, zlib
folder = sys.argv[1]
side = 8192
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)
rows = (b'\x00' + bytes(range(256)) * (side // 256)) * side
open(folder + '/big.png', 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 8, 0, 0, 0, 0))
                                      + chunk(b'IDAT', zlib.compress(rows, 6)) + chunk(b'IEND', b''))
tables = b'\xff\xdb' + struct.pack('>H', 67) + b'\x00' + bytes([1] * 64)
frame = b'\xff\xc0' + struct.pack('>HBHHB', 11, 8, side, side, 1) + b'\x01\x11\x00'
huffman = b''.join(b'\xff\xc4' + struct.pack('>H', 20) + bytes([c, 1] + [0] * 15) + b'\x00' for c in (0x00, 0x10))
scan = b'\xff\xda' + struct.pack('>HB', 8, 1) + b'\x01\x00\x00\x3f\x00'
open(folder + '/big.jpg', 'wb').write(b'\xff\xd8' + tables + frame + huffman + scan + bytes(40000) + b'\xff\xd9')
open(folder + '/big.pgm', 'wb').write(b'P5 %d %d 255\n' % (side, side) + bytes(range(256)) * (side * side // 256))
)";
    writeFile(dir / "make.py", make);
    // The pictures are made by a script of their own, without the memory limit, so that the limit
    // below weighs on the renderer alone.
    RunResult r = runScript("python3 " + dir / "make.py" + " " + dir.path().string(), {"", {}, 120});
    if (r.status != 0) GTEST_SKIP() << "cannot make the pictures (python3): " << r.err;
    for (const char* name : {"big.png", "big.jpg", "big.pgm"}) {
        SCOPED_TRACE(name);
        r = runScript(addressLimit(300000) + "exec $RENDER import " + dir / name + " --N 64 -o " + dir / "x.raw",
                      {"", {}, 60});
        EXPECT_EQ(r.status, 0) << r.err;
        // The message gives both sizes, which shows that the full picture was decoded and then
        // reduced, not refused or cut.
        EXPECT_NE(r.out.find("8192 x 8192, resampled to 64 x 64"), std::string::npos) << r.out;
    }
    // Two large pictures in one run, of different formats, under the same limit as a single
    // import: what the first took to decode must not add up with the second.
    r = runScript(addressLimit(300000) + "exec $RENDER --source " + dir / "big.png" + " --target " + dir / "big.jpg" +
                      " --N 64 --steps 2 -q",
                  {"", {}, 60});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace nebrix::cli

namespace nebrix::cli {
namespace {

// Checks inside a private mount namespace gather their failures as text.
struct Failures {
    // Stays empty as long as the checks hold. A failed check adds its description and the rest
    // still run, so one result can name several failures.
    std::string text;
    void check(bool ok, const std::string& what) {
        if (!ok) text += what + "; ";
    }
};

TEST_F(Safety, OutputsOntoDevicesStayDevicesAndBringNoPlot) {
    std::filesystem::create_directory(dir / "dev");
    writeFile(dir / "p.pgm", "P5 4 4 255\n" + std::string(16, 'x'));
    // The callback's text is the value of the result when the scratch devices could be set up. A
    // result without a value means that they could not, and the test is skipped below.
    const auto failures = test::withScratchDevices(dir / "dev", [&](const std::string& dev) {
        Failures f;
        const std::string null = dev + "/null", full = dev + "/full";
        // Writing to a null device succeeds and discards the data; writing to a full device fails
        // as on a disk without space. Status 0 and status 4 thus show whether the failure of a
        // write is noticed and reported.
        const struct {
            const char* name;
            Args args;
            int status;
        } cases[] = {
            {"dump onto null", scene({"--dump-density", null}), 0},
            {"contact sheet onto null", scene({"--contact-sheet", null}), 0},
            {"import onto null", {"import", dir / "p.pgm", "--N", "4", "-o", null}, 0},
            // A table on a device is written as it goes; no plot is made up
            // beside it in the devices' folder.
            {"metrics onto null", scene({"--metrics", null}), 0},
            {"metrics onto full", scene({"--metrics", full}), 4},
            {"dump onto full", scene({"--dump-density", full}), 4},
            {"contact sheet onto full", scene({"--contact-sheet", full}), 4},
        };
        for (const auto& c : cases) {
            const RunResult r = runRender(c.args, {"", {}, 60});
            f.check(r.status == c.status, std::string(c.name) + ": status " + std::to_string(r.status) + " " + r.err);
            // An output written to a temporary and then renamed over its target would put a
            // regular file where the device was. The run could still end with status 0, so the
            // kind of both nodes is checked after each case.
            f.check(std::filesystem::is_character_file(null) && std::filesystem::is_character_file(full),
                    std::string(c.name) + ": a device was replaced");
            // The exact listing also catches a temporary file or a plot named after the table.
            f.check(test::listFolder(dev) == std::vector<std::string>{"full", "null"},
                    std::string(c.name) + ": a file was left beside the devices");
        }
        // A plot asked for by name is still made.
        const RunResult r = runRender(scene({"--metrics", null, "--plot", dir / "p.png"}), {"", {}, 60});
        f.check(r.status == 0 && test::readPng(dir / "p.png").width > 0, "no plot where --plot said: " + r.err);
        return f.text;
    });
    if (!failures) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*failures, "");
}

TEST_F(Safety, OutputsClashingWithTheFramesAreRefusedBeforeTheRun) {
    // A run that went ahead would take far longer than the limit.
    const std::string fr = dir / "fr";
    const struct {
        Args options;
        std::string message;
    } cases[] = {
        {{"--out", fr, "--contact-sheet", fr + "/frame_000001.png"}, "has the name of a frame"},
        {{"--out", fr, "--dump-density", fr + "/frame_000000.png"}, "has the name of a frame"},
        {{"--out", fr, "--metrics", fr + "/frame_000002.png"}, "has the name of a frame"},
        {{"--out", fr, "--plot", fr + "/./frame_000001.png"}, "has the name of a frame"},
        {{"--out", dir / "same.bin", "--dump-density", dir / "same.bin"}, "is the folder --out"},
        {{"--out", dir / "same.bin", "--metrics", dir / "same.bin"}, "is the folder --out"},
        // Once the folder exists it is refused as a folder.
        {{"--out", fr + "/", "--contact-sheet", fr}, "--contact-sheet " + fr + " is"},
    };
    // Run twice, because a clash has to be found from the paths alone while the folder does not
    // exist yet, and again when the file system can be asked. The listing is taken anew in each
    // round, since the folder itself is part of it the second time.
    for (const bool exists : {false, true}) {
        if (exists) std::filesystem::create_directory(fr);
        const auto before = test::listFolder(dir.path().string());
        for (const auto& c : cases) {
            // The fourth option is the path that clashes.
            SCOPED_TRACE(c.options[3] + (exists ? " (folder exists)" : ""));
            // 100000000 steps with a frame every 1000000 make about a hundred frames, well within
            // the limit, so a refusal cannot come from the number of frames.
            Args args = scene({"--steps", "100000000", "--every", "1000000"});
            args.insert(args.end(), c.options.begin(), c.options.end());
            const RunResult refused = runRender(args, {"", {}, 30});
            EXPECT_EQ(refused.status, 2) << refused.err;
            EXPECT_NE(refused.err.find(c.message), std::string::npos) << refused.err;
            EXPECT_EQ(test::listFolder(dir.path().string()), before);
            // The outer listing shows just the folder's name, so what a refused run might have
            // left inside it is looked for separately.
            if (exists) {
                EXPECT_TRUE(test::listFolder(fr).empty());
            }
        }
    }
}

TEST_F(Safety, OverwriteKeepsTheEarlierFramesWhenTheRunCannotGoThrough) {
    const std::string fr = dir / "fr";
    const std::vector<std::string> earlier = {"frame_000000.png", "frame_000001.png", "frame_000002.png"};
    std::filesystem::create_directories(dir / "bin");
    // Found before a real ffmpeg through the PATH given below. It starts and then fails, which the
    // renderer can learn only after it has begun.
    writeFile(dir / "bin/ffmpeg", "#!/bin/sh\necho 'encoder exploded' >&2\nexit 1\n");
    std::filesystem::permissions(dir / "bin/ffmpeg", std::filesystem::perms::owner_all);
    writeFile(dir / "file", "a file");
    // Status 2 is for what can be seen before the run, status 4 for an output that fails during
    // it. With 40 steps and a frame every 10, the frames go from 000000 to 000004, so the folder
    // and the link of the last two cases lie in the way of the run's own names.
    const struct {
        const char* name;
        Args options;
        std::function<void()> arrange;
        int status;
    } cases[] = {
        {"a failing ffmpeg", {"--video", dir / "v.mp4", "--size", "256x256"}, [] {}, 4},
        {"a metrics folder that is missing", {"--metrics", dir / "none/m.csv"}, [] {}, 2},
        {"a metrics folder that is a file", {"--metrics", dir / "file/m.csv"}, [] {}, 2},
        {"a folder named like a frame", {}, [&] { std::filesystem::create_directory(fr + "/frame_000003.png"); }, 2},
        {"a link named like a frame", {},
         [&] { std::filesystem::create_symlink(dir / "a.raw", fr + "/frame_000004.png"); }, 2},
    };
    const std::string before = readFile(dir / "a.raw");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(fr);
        std::filesystem::create_directory(fr);
        for (const auto& name : earlier) writeFile(fr + "/" + name, "earlier " + name);
        // Has to come after the folder was emptied and filled again, and before the listing, so
        // that the obstacle is among the things that must still be there at the end.
        c.arrange();
        const auto present = test::listFolder(fr);
        Args args = scene({"--steps", "40", "--every", "10", "--out", fr, "--overwrite", "-q"});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = runRender(args, {"", {{"PATH", dir / "bin:/usr/bin:/bin"}}, 60});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status == 4) {
            EXPECT_NE(r.err.find("frames of the earlier run in " + fr + " are back"), std::string::npos) << r.err;
        }
        EXPECT_EQ(test::listFolder(fr), present);
        // The earlier files hold text that no renderer writes, so a frame that was replaced and
        // not brought back shows by its contents, even though its name is the same.
        for (const auto& name : earlier) EXPECT_EQ(readFile(fr + "/" + name), "earlier " + name);
        // One of the frame names is a link to this picture. Writing the frame through the link
        // would destroy an input of the run.
        EXPECT_EQ(readFile(dir / "a.raw"), before);
        EXPECT_FALSE(std::filesystem::exists(dir / "v.mp4"));
    }
}

TEST_F(Safety, ARunOwnsItsFramesFolder) {
    const std::string fr = dir / "fr";
    const Args longRun = scene({"--steps", "10000000", "--every", "50", "--size", "16x16", "--out", fr, "-q"});
    {
        Background first(longRun, dir / "err");
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(fr + "/frame_000001.png"); }, std::chrono::seconds(30)));
        // --overwrite gives leave to replace finished frames, not those of a run still at work, so
        // both forms are refused alike.
        for (const Args& more : {Args{}, Args{"--overwrite"}}) {
            SCOPED_TRACE(more.empty() ? "plain" : more[0]);
            Args args = scene({"--steps", "5", "--out", fr, "-q"});
            args.insert(args.end(), more.begin(), more.end());
            const RunResult r = runRender(args, {"", {}, 30});
            EXPECT_EQ(r.status, 2) << r.err;
            // The message has to give the owner's process id and the time it started. The time
            // cannot be known exactly, so just the first two digits of the year are compared.
            EXPECT_NE(r.err.find("in use by the run of process " + std::to_string(first.pid()) + ", started 20"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(test::countLines(r.err), 1) << r.err;
        }
        ::kill(first.pid(), SIGINT);
        EXPECT_EQ(first.waitFor(std::chrono::seconds(10)), 130) << first.err();
    }
    // The first run's frames are one unbroken sequence, nothing of the others,
    // and beside them its resolved scene.
    auto frames = test::listFolder(fr);
    // Two frames at least and the scene. In the sorted listing "scene.toml" comes after the names
    // that begin with "frame_", so it is the last one and can be taken off.
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames.back(), "scene.toml");
    frames.pop_back();
    // Index 0 has to be frame_000000.png, index 1 frame_000001.png and so on. A gap, or a file of
    // the refused runs, would shift the names against the indexes.
    for (std::size_t k = 0; k < frames.size(); ++k) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06zu.png", k);
        EXPECT_EQ(frames[k], name);
    }

    // The note of a process that is gone, and the lock of a killed run, are
    // taken over; the note goes when the run ends.
    writeFile(fr + "/.nebrix-run.lock", "pid 999999999\nstarted 2000-01-01 00:00:00 UTC\n");
    RunResult r = runRender(scene({"--steps", "2", "--out", fr, "--overwrite", "-q"}), {"", {}, 30});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hiddenFiles(fr).empty());
    {
        // With --overwrite, so that it also leaves the earlier frames aside.
        Args args = longRun;
        args.push_back("--overwrite");
        Background killed(args, dir / "err");
        // The folder for the frames set aside carries the process id of the run. Waiting for it
        // makes sure that the kill comes while there is something to clear away.
        const std::string aside = fr + "/.nebrix-replaced-" + std::to_string(killed.pid());
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(aside); }, std::chrono::seconds(30)));
        ::kill(killed.pid(), SIGKILL);
        // The process has to be gone before the next run, which would otherwise rightly find the
        // folder in use.
        killed.waitFor(std::chrono::seconds(5));
    }
    r = runRender(scene({"--steps", "2", "--out", fr, "--overwrite", "-q"}), {"", {}, 30});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hiddenFiles(fr).empty());
}

TEST_F(Safety, WhatWouldFailAtTheEndIsFoundBeforeTheRun) {
    // Each of these would be found only once all the steps were done; the
    // run is far longer than the limit.
    const Args longRun = {"--steps", "100000000", "--every", "1000000", "-q"};
    // 240 letters and ".bin" make 244 bytes, which the usual limit of 255 for a name allows. The
    // temporary adds a dot, ".nebrix-", a process id, a dot and six characters: 261 bytes even
    // with an id of one digit. So the final name would be possible, but not the file written
    // first.
    const std::string longName(240, 'n');
    const struct {
        Args options;
        const char* message;
    } cases[] = {
        {{"--dump-density", dir / (longName + ".bin")}, "too long"},
        {{"--contact-sheet", dir / (longName + ".png")}, "too long"},
        {{"--metrics", dir / "m.csv", "--plot", dir / (longName + ".svg")}, "too long"},
        {{"--out", dir / "fr", "--name", longName + "_####.png"}, "too long"},
    };
    const auto before = test::listFolder(dir.path().string());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0]);
        Args args = scene(longRun);
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = runRender(args, {"", {}, 30});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(test::listFolder(dir.path().string()), before);
    }

    // A link whose real folder takes no file (a read-only mount) is judged
    // by that folder, not by the link's own.
    std::filesystem::create_directory(dir / "mnt");
    const auto failures = test::withScratchDevices(dir / "mnt", [&](const std::string& mnt) {
        Failures f;
        const std::string ro = mnt + "/ro";
        std::filesystem::create_directory(ro);
        // The mount is made inside the private namespace, so it does not show outside. Without it
        // there is nothing to check here, and no failure is reported.
        if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=16k") != 0) return std::string();
        const std::string links = dir / "links";
        std::filesystem::create_directory(links);
        // The links lead to files that do not exist, and none can be made there. Looking at the
        // link's own folder, which can be written to, would find nothing wrong.
        for (const char* name : {"m.csv", "d.bin", "s.png", "x.raw"})
            std::filesystem::create_symlink(ro + "/" + name, links + "/" + name);
        writeFile(dir / "p.pgm", "P5 4 4 255\n" + std::string(16, 'x'));
        const Args cases[] = {
            scene({"--metrics", links + "/m.csv", "--steps", "100000000"}),
            scene({"--dump-density", links + "/d.bin", "--steps", "100000000"}),
            scene({"--contact-sheet", links + "/s.png", "--steps", "100000000"}),
            {"import", dir / "p.pgm", "--N", "4", "-o", links + "/x.raw"},
        };
        // The three scenes ask for far more steps than fit in 30 seconds. The right status
        // together with the system's own text shows that the folder was tried before the stepping
        // began.
        for (const auto& args : cases) {
            const RunResult r = runRender(args, {"", {}, 30});
            f.check(r.status == 2 && r.err.find("Read-only file system") != std::string::npos,
                    args[args.size() - 1] + ": status " + std::to_string(r.status) + " " + r.err);
        }
        return f.text;
    });
    if (!failures) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*failures, "");
}

TEST_F(Safety, MessagesNameWhatWasGiven) {
    // The plot that --metrics brings is named as such, not as --plot.
    writeFile(dir / "m-plot.png", test::pngBytes(8, 8, 1, std::vector<std::uint8_t>(64, 100)));
    RunResult r = runRender({"--N", "8", "--source", dir / "m-plot.png", "--target", dir / "b.raw", "--metrics",
                             dir / "m.csv"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--metrics' plot " + dir / "m-plot.png" + " would overwrite the source picture"),
              std::string::npos)
        << r.err;
    // The file name in the message has a single dash before "plot", so this finds just the
    // option's name, which the user did not give.
    EXPECT_EQ(r.err.find("--plot"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "m.csv"));
}

}  // namespace
}  // namespace nebrix::cli
