// A long render with every kind of output (frames, video, metrics) ended from
// outside at an awkward moment: a signal to the renderer, ffmpeg stopped or
// killed under it, the disk filling up. Whatever ends it, what is left must be
// whole or absent, no hidden file may stay behind, and nothing but the run's
// own outputs may change.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "background_run.hpp"
#include "frame_readers.hpp"
#include "nebrix/outputs/video_pipe.hpp"
#include "render_process.hpp"
#include "scratch_devices.hpp"

namespace nebrix::cli {
namespace {

namespace fs = std::filesystem;
using test::Background;
using test::readFile;
using test::RunResult;
using test::TempDir;
using test::waitUntil;
using test::writeFile;
using Args = std::vector<std::string>;

// Every entry under root with its kind, size and modification time (kind
// alone for a folder), but for
// the paths skipped (and what lies below them).
using Snapshot = std::map<std::string, std::tuple<int, std::uintmax_t, long long>>;

Snapshot snapshot(const std::string& root, const std::vector<std::string>& skipped) {
    Snapshot taken;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string path = it->path().string();
        bool skip = false;
        for (const auto& s : skipped) skip = skip || path == s || path.rfind(s + "/", 0) == 0;
        if (skip) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) continue;
        // A folder's time changes whenever an output appears in it; its
        // entries are what counts, and they are taken one by one.
        if (S_ISDIR(info.st_mode)) {
            taken[path] = {S_IFDIR, 0, 0};
            continue;
        }
        taken[path] = {static_cast<int>(info.st_mode & S_IFMT), static_cast<std::uintmax_t>(info.st_size),
                       static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
    }
    return taken;
}

// What the outputs must look like after any ending; returns the failures as
// text ("" when all is well), so that it can run in a child process too.
std::string checkOutputs(const std::string& frames, const std::string& metrics, const std::string& video,
                         bool videoKept) {
    std::string failures;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) failures += what + "; ";
    };
    // Frames: an unbroken run of names from the first, each a whole picture.
    // Beside them, the run's resolved scene (written before the first frame).
    auto names = test::listFolder(frames);
    const auto scene = std::find(names.begin(), names.end(), "scene.toml");
    check(scene != names.end() || names.empty(), "no scene.toml beside the frames");
    if (scene != names.end()) names.erase(scene);
    for (std::size_t k = 0; k < names.size(); ++k) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "frame_%06zu.png", k);
        check(names[k] == expected, "frame " + names[k] + " where " + expected + " belongs");
        check(test::readPngSamples(frames + "/" + names[k]).ok, names[k] + " does not decode fully");
    }
    // The table: absent, or a header and whole rows.
    if (fs::exists(metrics)) {
        const std::string table = readFile(metrics);
        check(!table.empty() && table.back() == '\n', "the table ends inside a row");
        std::istringstream lines(table);
        std::string line;
        std::getline(lines, line);
        check(line == "step,mass,min,max,l1,l2", "the table's header is " + line);
        while (std::getline(lines, line))
            check(std::count(line.begin(), line.end(), ',') == 5, "a broken row: " + line);
    }
    // The video: playable when kept, absent otherwise.
    check(fs::exists(video) == videoKept, videoKept ? "no video" : "a video that should have been discarded");
    const std::string ffprobe = findExecutable("ffprobe");
    if (videoKept && !ffprobe.empty() && fs::exists(video)) {
        const RunResult probe = test::runProgram(ffprobe, {"-v", "error", "-count_frames", "-select_streams", "v:0",
                                                           "-show_entries", "stream=nb_read_frames", "-of",
                                                           "csv=p=0", video},
                                                 {"", {}, 60});
        check(probe.status == 0 && std::atoi(probe.out.c_str()) > 0, "the video does not play: " + probe.err);
    }
    for (const std::string& folder : {fs::path(video).parent_path().string(), frames})
        for (const auto& name : test::listFolder(folder))
            check(name[0] != '.', "a hidden file is left: " + folder + "/" + name);
    return failures;
}

class FaultInjection : public ::testing::Test {
protected:
    void SetUp() override {
        test::writeSquareAndRing(dir / "a.raw", dir / "b.raw");
        // Noise, which no encoder squeezes much: a video that soon fills a
        // small disk.
        std::uint32_t seed = 12345;
        for (const char* name : {"noise-a.raw", "noise-b.raw"}) {
            std::string noise(64 * 64, '\0');
            for (char& c : noise) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
            writeFile(dir / name, noise);
        }
        // Bystanders beside and around the outputs, which must not change.
        fs::create_directories(dir / "work/sub");
        writeFile(dir / "work/notes.txt", "mine");
        writeFile(dir / "work/sub/data.bin", std::string(1000, 'd'));
        fs::create_symlink(dir / "a.raw", dir / "work/link.raw");
        ffmpeg = !findExecutable("ffmpeg").empty();
    }
    // A run far longer than any case waits for, with a frame every few
    // hundred steps.
    Args longRun(const std::string& work, bool video) const {
        Args args = {"--N",     "8",        "--source", dir / "a.raw",   "--target",  dir / "b.raw",
                     "--steps", "90000000", "--every",  "400",           "--size",    "32x32",
                     "--out",   work + "/out", "--metrics", work + "/m.csv", "-q"};
        if (video) args.insert(args.end(), {"--video", work + "/v.mp4"});
        return args;
    }
    TempDir dir;
    bool ffmpeg = false;
};

TEST_F(FaultInjection, EndingsFromOutsideLeaveWholeFilesAndNothingElse) {
    enum class Target { Renderer, StoppedFfmpegThenRenderer, Ffmpeg };
    const struct {
        const char* name;
        Target target;
        int signal;
        bool needsFfmpeg;
        int status;
        bool videoKept;
    } cases[] = {
        {"Ctrl-C", Target::Renderer, SIGINT, false, 130, true},
        {"SIGTERM", Target::Renderer, SIGTERM, false, 130, true},
        {"hang-up", Target::Renderer, SIGHUP, false, 130, true},
        {"ffmpeg stopped, then SIGTERM", Target::StoppedFfmpegThenRenderer, SIGTERM, true, 130, false},
        {"ffmpeg killed", Target::Ffmpeg, SIGKILL, true, 4, false},
    };
    const std::string work = dir / "work";
    const std::vector<std::string> outputs = {work + "/out", work + "/m.csv", work + "/m-plot.png", work + "/v.mp4",
                                              dir / "err"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsFfmpeg && !ffmpeg) {
            std::cout << "[  SKIPPED ] " << c.name << ": ffmpeg is not installed\n";
            continue;
        }
        for (const auto& output : outputs) fs::remove_all(output);
        const Snapshot before = snapshot(dir.path().string(), outputs);
        Background run(longRun(work, ffmpeg), dir / "err");
        // Frames on disk first, so that every output is under way.
        ASSERT_TRUE(waitUntil([&] { return fs::exists(work + "/out/frame_000002.png"); }, std::chrono::seconds(60)))
            << run.err();
        if (c.target != Target::Renderer) {
            ASSERT_TRUE(waitUntil([&] { return !run.children().empty(); }, std::chrono::seconds(10)));
            const pid_t child = run.children().front();
            ::kill(child, c.target == Target::Ffmpeg ? c.signal : SIGSTOP);
        }
        if (c.target != Target::Ffmpeg) ::kill(run.pid(), c.signal);
        // Generous: the machine may be busy; a hang still shows as -1.
        const int status = run.waitFor(std::chrono::seconds(30));
        EXPECT_EQ(status, c.status) << run.err();
        if (ffmpeg && !c.videoKept) {
            EXPECT_NE(run.err().find("discarded"), std::string::npos) << run.err();
        }
        EXPECT_EQ(checkOutputs(work + "/out", work + "/m.csv", work + "/v.mp4", ffmpeg && c.videoKept), "");
        if (c.status == 130) {
            // Every frame that was drawn has its row, and no more.
            // (The folder holds the resolved scene beside the frames.)
            EXPECT_EQ(test::countLines(readFile(work + "/m.csv")) - 1,
                      static_cast<int>(test::listFolder(work + "/out").size()) - 1);
        }
        EXPECT_TRUE(snapshot(dir.path().string(), outputs) == before) << "something beside the outputs changed";
    }
}

TEST_F(FaultInjection, AKillAtAnyMomentLeavesOnlyWholeFramesUnderTheirNames) {
    // Large frames every step, so that a kill often lands while one is
    // being encoded, written or put in place; a random moment each time
    // (the seed is printed, to repeat a failure).
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const std::string out = dir / "work/out";
    // The moments span the run's first frames wherever they fall: a
    // sanitizer build on a busy machine takes seconds to its first frame,
    // so how long it takes here is measured first (up to 30 s).
    int firstFrameMs = 0;
    {
        fs::remove_all(out);
        Background run({"--N", "64", "--source", dir / "noise-a.raw", "--target", dir / "noise-b.raw", "--steps",
                        "900000", "--every", "1", "--size", "256x256", "--out", out, "-q"},
                       dir / "err");
        const auto start = std::chrono::steady_clock::now();
        auto hasFrame = [&] {
            std::error_code ec;
            return fs::exists(out + "/frame_000000.png", ec);
        };
        while (!hasFrame() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        firstFrameMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    std::uniform_int_distribution<int> delayMs(0, std::max(900, 2 * firstFrameMs));
    SCOPED_TRACE("first frame after " + std::to_string(firstFrameMs) + " ms");
    int roundsWithFrames = 0;
    for (int round = 0; round < 12; ++round) {
        const bool exr = round % 2 == 1;
        SCOPED_TRACE(std::string(exr ? "exr" : "png") + " round " + std::to_string(round));
        fs::remove_all(out);
        Args args = {"--N", "64", "--source", dir / "noise-a.raw", "--target", dir / "noise-b.raw", "--steps",
                     "900000", "--every", "1", "--size", "256x256", "--out", out, "-q"};
        if (exr) args.insert(args.end(), {"--format", "exr"});
        const int delay = delayMs(random);
        {
            Background run(args, dir / "err");
            std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            ::kill(run.pid(), SIGKILL);
            ASSERT_EQ(run.waitFor(std::chrono::seconds(30)), 1000 + SIGKILL) << run.err();
        }
        std::vector<std::string> frames;
        for (const auto& name : test::listFolder(out))
            if (name[0] != '.' && name != "scene.toml") frames.push_back(name);
        roundsWithFrames += frames.empty() ? 0 : 1;
        for (std::size_t k = 0; k < frames.size(); ++k) {
            char expected[32];
            std::snprintf(expected, sizeof expected, "frame_%06zu.%s", k, exr ? "exr" : "png");
            EXPECT_EQ(frames[k], expected) << "after " << delay << " ms";
            const std::string path = out + "/" + frames[k];
            if (exr) {
                EXPECT_NO_THROW(test::readExr(path)) << frames[k] << " after " << delay << " ms";
            } else {
                EXPECT_TRUE(test::readPngSamples(path).ok) << frames[k] << " after " << delay << " ms";
            }
        }
    }
    EXPECT_GT(roundsWithFrames, 0) << "every kill came before the first frame";
    // What the last killed run left hidden, the next run of its frames removes.
    const RunResult next =
        test::runRender({"--N", "8", "--source", dir / "a.raw", "--target", dir / "b.raw", "--steps", "20", "--every",
                         "10", "--size", "16x16", "--format", "exr", "--out", out, "--overwrite", "-q"},
                        {"", {}, 60});
    ASSERT_EQ(next.status, 0) << next.err;
    for (const auto& name : test::listFolder(out)) EXPECT_NE(name[0], '.') << name;
}

TEST_F(FaultInjection, AFullDiskIsAnOutputFailureThatLeavesWholeFiles) {
    // The outputs on a small file system of their own, in a private mount
    // namespace; the rest of the folder is watched from outside.
    fs::create_directory(dir / "disk");
    const Snapshot before = snapshot(dir.path().string(), {dir / "disk"});
    const bool video = ffmpeg;
    const auto failures = test::withScratchDevices(dir / "disk", [&](const std::string& disk) {
        std::string failures;
        // Frames, table and video fill it together; or the video alone does,
        // so that ffmpeg is the one to meet the full disk.
        for (const bool frames : {true, false}) {
            if (!frames && !video) continue;
            const std::string work = disk + (frames ? "/all" : "/video");
            fs::create_directory(work);
            const Args videoAlone = {"--N", "64", "--source", dir / "noise-a.raw", "--target", dir / "noise-b.raw",
                                     "--steps", "90000000", "--every", "1", "--size", "256x256",
                                     "--metrics", work + "/m.csv", "--video", work + "/v.mp4", "-q"};
            const RunResult r = test::runRender(frames ? longRun(work, video) : videoAlone, {"", {}, 120});
            const std::string which = frames ? "all outputs: " : "video alone: ";
            if (r.status != 4) failures += which + "status " + std::to_string(r.status) + ": " + r.err + "; ";
            if (frames && r.err.find("No space left on device") == std::string::npos)
                failures += which + "no word of the full disk: " + r.err + "; ";
            if (video && r.err.find("discarded") == std::string::npos)
                failures += which + "no word of the discarded video: " + r.err + "; ";
            failures += checkOutputs(work + "/out", work + "/m.csv", work + "/v.mp4", false);
            fs::remove_all(work);
        }
        return failures;
    });
    if (!failures) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*failures, "");
    EXPECT_TRUE(snapshot(dir.path().string(), {dir / "disk"}) == before) << "something beside the outputs changed";
}

// ffmpeg's MP4, WebM and GIF muxers end with status 0 when the disk filled
// under them: a run that finishes is judged by the video read back, so a
// video cut short is an output failure and never put in place.
TEST_F(FaultInjection, AVideoCutShortByAFullDiskIsAFailureInEveryFormat) {
    if (!ffmpeg) GTEST_SKIP() << "needs ffmpeg";
    fs::create_directory(dir / "disk");
    const auto failures = test::withScratchDevices(dir / "disk", [&](const std::string& disk) {
        std::string failures;
        for (const char* format : {"mp4", "webm", "gif", "mov"}) {
            const std::string video = disk + "/v." + format;
            const RunResult r = test::runRender({"--N", "64", "--source", dir / "noise-a.raw", "--target",
                                                 dir / "noise-b.raw", "--steps", "40", "--every", "1", "--size",
                                                 "512x512", "--video", video, "-q"},
                                                {"", {}, 120});
            const std::string which = std::string(format) + ": ";
            if (r.status != 4) failures += which + "status " + std::to_string(r.status) + ": " + r.err + "; ";
            if (r.err.find("discarded") == std::string::npos) failures += which + "no word of it: " + r.err + "; ";
            if (fs::exists(video)) failures += which + "a video was put in place; ";
            for (const auto& name : test::listFolder(disk))
                if (name != "null" && name != "full") failures += which + "left " + name + "; ";
        }
        return failures;
    });
    if (!failures) GTEST_SKIP() << "no private mount namespace here (needs root)";
    EXPECT_EQ(*failures, "");
}

}  // namespace
}  // namespace nebrix::cli
