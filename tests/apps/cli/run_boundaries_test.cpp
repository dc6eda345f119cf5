// What a run may touch and what it may believe: outputs a scene file names
// stay in its folder, the run's own files in --out are never written through
// a link, a run that exits 0 has written what it promised, and the limits of
// the scene's checks follow the run's.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "background_run.hpp"
#include "render_process.hpp"

namespace nebrix::cli {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::RunResult;
using test::runRender;
using test::TempDir;
using test::writeFile;
using Args = std::vector<std::string>;

// A sanitizer reserves terabytes of shadow memory and cannot run under a
// limit on the address space; there the bound is left out.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const std::string kMemoryLimit;
#else
const std::string kMemoryLimit = "ulimit -v 400000; ";
#endif

class Boundaries : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir / "scene");
        fs::create_directories(dir / "elsewhere");
        test::writeSquareAndRing(dir / "scene/a.raw", dir / "scene/b.raw");
        writeFile(victim, "the user's own file\n");
    }
    // A scene of a few steps in dir/scene, with these lines in [render].
    std::string sceneWith(const std::string& render, const std::string& top = "steps = 3\n") const {
        const std::string path = dir / "scene/s.toml";
        writeFile(path, "N = 8\n" + top + "[solver]\nvf = 1\nvd = 0.5\nvg = 0\nsigma = 1.5\ndt = 0.001\n" +
                            "[source]\npicture = \"a.raw\"\n[[targets]]\npicture = \"b.raw\"\n[render]\n" + render);
        return path;
    }
    Args plain(Args more = {}) const {
        Args args = {"--N", "8", "--source", dir / "scene/a.raw", "--target", dir / "scene/b.raw", "--steps", "3"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir dir;
    const std::string victim = dir / "elsewhere/victim.txt";
};

TEST_F(Boundaries, AScenesOutputsStayInItsFolder) {
    fs::create_symlink(dir / "elsewhere", dir / "scene/away");
    fs::create_symlink(victim, dir / "scene/m-plot.png");
    const std::string outside = dir / "elsewhere";
    const struct {
        std::string render, key;
    } refused[] = {
        {"metrics = \"" + victim + "\"\n", "render.metrics"},
        {"dump_density = \"../elsewhere/victim.txt\"\n", "render.dump_density"},
        {"contact_sheet = \"away/sheet.png\"\n", "render.contact_sheet"},
        {"video = \"../elsewhere/v.mp4\"\n", "render.video"},
        {"out = \"away/frames\"\n", "render.out"},
        {"save_scene = \"" + outside + "/saved.toml\"\n", "render.save_scene"},
        {"plot = \"away/p.png\"\n", "render.plot"},
        // The plot that a table brings along, where a link waits for it.
        {"metrics = \"m.csv\"\n", "render.metrics"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.render);
        const RunResult r = runRender({"--config", sceneWith(c.render), "-q"}, {"", {}, 60});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.key), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("outside the scene's folder"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(victim), "the user's own file\n");
        EXPECT_EQ(test::listFolder(outside), std::vector<std::string>{"victim.txt"});
    }
    fs::remove(dir / "scene/m-plot.png");

    // Inside the folder, or wherever the command line says, all is well.
    fs::create_directories(dir / "scene/sub");
    fs::create_directories(outside + "/fr");
    RunResult r = runRender({"--config", sceneWith("metrics = \"sub/../m.csv\"\n"), "-q"}, {"", {}, 60});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "scene/m-plot.png"));
    r = runRender({"--config", sceneWith("metrics = \"" + victim + "\"\n"), "--metrics", dir / "elsewhere/m.csv", "-q"},
                  {"", {}, 60});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(victim), "the user's own file\n");
    // --out on the command line takes the scene's outputs too.
    r = runRender({"--config", sceneWith("out = \"../elsewhere/x\"\nmetrics = \"" + outside + "/fr/m.csv\"\n"), "--out",
                   outside + "/fr", "--every", "3", "--size", "8x8", "-q"},
                  {"", {}, 60});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(outside + "/fr/m.csv"));
}

TEST_F(Boundaries, TheLockNoteIsNeverFollowedOrWaitedFor) {
    const std::string fr = dir / "fr";
    fs::create_directories(fr);
    const std::string note = fr + "/.nebrix-run.lock";
    // Taken over as a stale note: the link goes, what it points to stays.
    fs::create_symlink(victim, note);
    RunResult r = runRender(plain({"--out", fr, "--every", "3", "--size", "8x8", "-q"}), {"", {}, 30});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(victim), "the user's own file\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(note)));
    ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0);
    r = runRender(plain({"--out", fr, "--every", "3", "--size", "8x8", "--overwrite", "-q"}), {"", {}, 30});
    EXPECT_EQ(r.status, 0) << r.err;

    // Held by someone else: the note that would name the holder is read only
    // when it is a short plain file.
    const int held = ::open(fr.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    for (const char* kind : {"fifo", "zero"}) {
        SCOPED_TRACE(kind);
        fs::remove(note);
        if (std::string(kind) == "fifo") ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0);
        else fs::create_symlink("/dev/zero", note);
        std::string command = kMemoryLimit + "exec \"$RENDER\"";
        for (const std::string& a : plain({"--out", fr, "--overwrite", "-q"})) command += " '" + a + "'";
        r = test::runScript(command, {"", {}, 20});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find("in use by another run"), std::string::npos) << r.err;
    }
    // A run that loses the race by a moment still names the winner.
    fs::remove(note);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        writeFile(note, "pid " + std::to_string(::getpid()) + "\nstarted 2026-01-01 00:00:00 UTC\n");
    });
    r = runRender(plain({"--out", fr, "--overwrite", "-q"}), {"", {}, 20});
    late.join();
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("in use by the run of process " + std::to_string(::getpid())), std::string::npos) << r.err;
    ::close(held);
}

TEST_F(Boundaries, AnFfmpegThatWritesNothingIsAFailedVideo) {
    fs::create_directories(dir / "bin");
    const std::string fake = dir / "bin/ffmpeg";
    for (const char* body : {"cat > /dev/null; exit 0", "cat > /dev/null; for a; do f=$a; done; rm \"${f#file:}\""}) {
        SCOPED_TRACE(body);
        writeFile(fake, std::string("#!/bin/sh\n") + body + "\n");
        fs::permissions(fake, fs::perms::owner_all);
        const RunResult r = runRender(plain({"--video", dir / "v.mp4", "--size", "8x8", "-q"}),
                                      {"", {{"PATH", dir / "bin:/usr/bin:/bin"}}, 30});
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_NE(r.err.find("did not write the video"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "v.mp4"));
    }
}

TEST_F(Boundaries, CommandLineStepsLiftTheScenesOwnForItsChecks) {
    const std::string path = dir / "scene/s.toml";
    writeFile(path, "N = 8\nsteps = 20\n[solver]\nvf = 1\nvd = 0.5\nvg = 0\nsigma = 1.5\ndt = [[0, 0.001], [25, 0.002]]\n"
                    "[source]\npicture = \"a.raw\"\n[[targets]]\npicture = \"b.raw\"\n"
                    "[[targets]]\npicture = \"a.raw\"\nstep = 15\nblend = 6\n");
    RunResult r = runRender({"--config", path, "-q"}, {"", {}, 30});
    EXPECT_EQ(r.status, 2) << r.err;
    r = runRender({"--config", path, "--steps", "30", "-q"}, {"", {}, 30});
    EXPECT_EQ(r.status, 0) << r.err;
    // Lifted, not replaced: the checks still hold against the larger bound.
    r = runRender({"--config", path, "--steps", "22", "-q"}, {"", {}, 30});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("solver.dt"), std::string::npos) << r.err;
}

TEST_F(Boundaries, ADecimalCommaIsBlamedOnItsOwnItem) {
    writeFile(dir / "scene/s.cfg", "8\n1\n0,5\n0\n1.5\n0.001\na.raw\nb.raw\n");
    const RunResult r = runRender({"--config", dir / "scene/s.cfg", "--steps", "1", "-q"}, {"", {}, 30});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("no readable vd (line 3: '0,5', which takes a decimal point"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace nebrix::cli

namespace nebrix::cli {
namespace {

TEST_F(Boundaries, ASlowSetUpOrStepEndsWithinASecondOfASignal) {
    // A wide blur at N = 1024 takes seconds to set up and seconds a step;
    // a signal at any moment ends the run within a second.
    const std::string picture = dir / "p.png";
    std::vector<std::uint8_t> pixels(32 * 32);
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(k * 7);
    test::writeTestPng(picture, 32, 32, 1, pixels);
    for (int delayMs : {500, 2000, 4000}) {
        SCOPED_TRACE(delayMs);
        test::Background run({"--N", "1024", "--sigma", "400", "--source", picture, "--target", picture, "--steps",
                              "1000", "-q"},
                             dir / "err");
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(run.pid(), SIGTERM);
        EXPECT_EQ(run.waitFor(std::chrono::milliseconds(1000)), 130) << run.err();
        EXPECT_NE(run.err().find("interrupted"), std::string::npos) << run.err();
    }
}

}  // namespace
}  // namespace nebrix::cli

namespace nebrix::cli {
namespace {

TEST_F(Boundaries, ManyTargetsShareTheirPicturesInBoundedMemory) {
    // 3000 targets at N = 256 would be 1.5 GB as pictures of their own; two
    // pictures named again and again (one through a link, one as a copy)
    // are kept once each.
    std::vector<std::uint8_t> pixels(32 * 32);
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(k * 7);
    test::writeTestPng(dir / "scene/p.png", 32, 32, 1, pixels);
    fs::copy_file(dir / "scene/p.png", dir / "scene/copy.png");
    fs::create_symlink("p.png", dir / "scene/link.png");
    std::string text = "N = 256\n[source]\npicture = \"p.png\"\n";
    const char* names[] = {"p.png", "copy.png", "link.png"};
    for (int k = 0; k < 3000; ++k)
        text += "[[targets]]\npicture = \"" + std::string(names[k % 3]) + "\"\n" +
                (k > 0 ? "step = " + std::to_string(k) + "\n" : std::string());
    writeFile(dir / "scene/many.toml", text);
    const RunResult r = test::runScript(kMemoryLimit + "exec \"$RENDER\" --config " + dir / "scene/many.toml" + " --steps 2 -q",
                                        {"", {}, 60});
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
}  // namespace nebrix::cli

namespace nebrix::cli {
namespace {

// The width a PNG's header states.
int pngWidth(const std::string& path) {
    const std::string bytes = readFile(path);
    if (bytes.size() < 24) return -1;
    return (static_cast<unsigned char>(bytes[18]) << 8) | static_cast<unsigned char>(bytes[19]);
}

TEST_F(Boundaries, ARenamedFolderKeepsItsRunsFiles) {
    const std::string fr = dir / "fr", moved = dir / "moved";
    fs::create_directories(fr);
    Args endless = plain({"--every", "1", "--size", "16x16", "--out", fr, "--metrics", fr + "/m.csv", "-q"});
    endless[7] = "900000";  // --steps
    test::Background first(endless, dir / "err");
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(fr + "/frame_000002.png"); }, std::chrono::seconds(30)));
    fs::rename(fr, moved);
    // A second run takes the name; the first goes on in the folder it locked.
    fs::create_directories(fr);
    Args second = plain({"--every", "1", "--size", "8x8", "--out", fr, "--metrics", fr + "/m.csv", "-q"});
    second[7] = "20";
    RunResult r = runRender(second, {"", {}, 60});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto before = test::listFolder(moved).size();
    ASSERT_TRUE(test::waitUntil([&] { return test::listFolder(moved).size() > before + 5; }, std::chrono::seconds(30)));
    ::kill(first.pid(), SIGINT);
    EXPECT_EQ(first.waitFor(std::chrono::seconds(10)), 130) << first.err();
    for (const auto& name : test::listFolder(fr)) {
        if (name.rfind("frame_", 0) == 0) {
            EXPECT_EQ(pngWidth(fr + "/" + name), 8) << name;
        }
    }
    EXPECT_TRUE(fs::exists(fr + "/frame_000020.png"));
    EXPECT_FALSE(fs::exists(fr + "/frame_000021.png"));
    EXPECT_EQ(pngWidth(moved + "/frame_000021.png"), 16);
    EXPECT_FALSE(fs::exists(moved + "/.nebrix-run.lock"));
    // The table of each run is in its own folder: the second's 21 rows.
    EXPECT_EQ(test::countLines(readFile(fr + "/m.csv")), 22);
    EXPECT_GT(test::countLines(readFile(moved + "/m.csv")), 22);
}

}  // namespace
}  // namespace nebrix::cli

#include "nebrix/io/checkpoint_file.hpp"

namespace nebrix::cli {
namespace {

class ResumeChecks : public Boundaries {
protected:
    Args run(const std::string& folder) const {
        Args args = plain({"--every", "10", "--size", "8x8", "--checkpoint-every", "30", "--out", folder, "--metrics",
                           folder + ".csv", "-q"});
        args[7] = "20000";  // --steps
        return args;
    }
    // A run into folder stopped once it has made a few frames, with its checkpoint.
    void stopped(const std::string& folder) const {
        test::Background first(run(folder), dir / "err");
        ASSERT_TRUE(test::waitUntil([&] { return fs::exists(folder + "/frame_000008.png"); }, std::chrono::seconds(30)));
        ::kill(first.pid(), SIGINT);
        ASSERT_EQ(first.waitFor(std::chrono::seconds(10)), 130) << first.err();
        ASSERT_TRUE(fs::exists(folder + "/checkpoint.nbxc"));
    }
    RunResult resume(const std::string& folder, Args more = {}) const {
        Args args = run(folder);
        args.push_back("--resume");
        args.insert(args.end(), more.begin(), more.end());
        return runRender(args, {"", {}, 120});
    }
    // The folder's checkpoint changed by change, with a digest that fits.
    void craft(const std::string& folder, const std::function<void(CheckpointFile&)>& change) const {
        CheckpointFile c;
        ASSERT_EQ(readCheckpoint(folder + "/checkpoint.nbxc", c), std::nullopt);
        change(c);
        ASSERT_EQ(writeCheckpoint(folder + "/checkpoint.nbxc", c), std::nullopt);
    }
};

TEST_F(ResumeChecks, AResumeChecksTheFramesAndTheCheckpointItReliesOn) {
    const std::string fr = dir / "fr";
    stopped(fr);
    const std::string kept = dir / "kept";
    fs::copy(fr, kept, fs::copy_options::recursive);
    auto fresh = [&](const std::string& name) {
        const std::string at = dir / name;
        fs::remove_all(at);
        fs::copy(kept, at, fs::copy_options::recursive);
        return at;
    };
    const struct {
        const char* what;
        std::function<void(const std::string&)> spoil;
        const char* message;
    } cases[] = {
        {"a frame removed", [](const std::string& f) { fs::remove(f + "/frame_000002.png"); }, "frame_000002.png"},
        {"a frame changed", [](const std::string& f) { writeFile(f + "/frame_000003.png", "x"); }, "frame_000003.png"},
        {"moved to a folder without its frames",
         [](const std::string& f) {
             for (const auto& name : test::listFolder(f))
                 if (name.rfind("frame_", 0) == 0) fs::remove(f + "/" + name);
         },
         "frame_000000.png"},
        {"dt not a number",
         [this](const std::string& f) { craft(f, [](CheckpointFile& c) { c.doubles["parameters"][4] = NAN; }); },
         "its dt"},
        {"vf negative",
         [this](const std::string& f) { craft(f, [](CheckpointFile& c) { c.doubles["parameters"][1] = -1; }); },
         "its vf"},
        {"a metrics row before the start",
         [this](const std::string& f) { craft(f, [](CheckpointFile& c) { c.integers["metrics_steps"][0] = -99; }); },
         "metrics row is at step -99"},
        {"at the last step with few frames",
         [this](const std::string& f) { craft(f, [](CheckpointFile& c) { c.step = 20000; }); }, "frames by step"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string at = fresh("case");
        c.spoil(at);
        const RunResult r = resume(at);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A checkpoint that is a link is read, but what the run writes replaces
    // the link, never what it points to.
    const std::string linked = fresh("linked");
    const std::string outside = dir / "elsewhere/checkpoint.nbxc";
    fs::rename(linked + "/checkpoint.nbxc", outside);
    const std::string before = readFile(outside);
    fs::create_symlink(outside, linked + "/checkpoint.nbxc");
    RunResult r = resume(linked);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(outside), before);
    EXPECT_TRUE(fs::exists(linked + "/frame_002000.png"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(linked + "/checkpoint.nbxc")));
}

}  // namespace
}  // namespace nebrix::cli
