// Checkpoints and --resume: a run stopped part-way and resumed writes the
// very bytes an uninterrupted run writes; a checkpoint that does not belong
// to the run is refused and nothing changes; the --out folder holds the
// resolved scene that runs it again.
#include <gtest/gtest.h>

#include <unistd.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "nebrix/core/version.hpp"
#include "nebrix/io/file_digest.hpp"
#include "background_run.hpp"
#include "frame_readers.hpp"
#include "render_process.hpp"

namespace nebrix::cli {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::RunResult;
using test::TempDir;
using test::writeFile;
using Args = std::vector<std::string>;

constexpr int kN = 24;

std::string picture(const std::function<bool(int, int)>& lit, char level) {
    std::string bytes(kN * kN, '\0');
    for (int r = 0; r < kN; ++r)
        for (int c = 0; c < kN; ++c)
            if (lit(r, c)) bytes[static_cast<std::size_t>(r * kN + c)] = level;
    return bytes;
}

// Every regular file under folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> filesUnder(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file()) files[fs::relative(e.path(), folder).string()] = readFile(e.path().string());
    return files;
}

// nebrix-render in the background, with the test's stand-in ffmpeg on PATH.
class Started : public test::Background {
public:
    Started(const Args& args, const std::string& errPath, const std::string& path) : Background(args, errPath, path) {}
    bool running() const { return pid() > 0; }
    // Waits until `file` exists (at most 30 s).
    static void waitFor(const std::string& file) {
        test::waitUntil([&] { return fs::exists(file); }, std::chrono::seconds(30));
    }
    void signal(int sig) const { ::kill(pid(), sig); }
    // The exit status (1000 + signal when killed by one).
    int wait() { return Background::waitFor(std::chrono::minutes(10)); }
    // Sends sig once `file` exists; returns the exit status.
    int signalWhen(const std::string& file, int sig) {
        waitFor(file);
        signal(sig);
        return wait();
    }
};

class Resume : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir / "blob.raw", picture([](int r, int c) { return (r - 12) * (r - 12) + (c - 10) * (c - 10) < 30; }, char(220)));
        writeFile(dir / "ring.raw", picture([](int r, int c) {
                      const int d = (r - 12) * (r - 12) + (c - 12) * (c - 12);
                      return d > 40 && d < 80;
                  }, char(160)));
        writeFile(dir / "bar.raw", picture([](int r, int c) { return r > 9 && r < 14 && c > 3 && c < 20; }, char(250)));
        // A scene that moves: a keyframed damping and a second target that
        // cross-fades in, so the state at a checkpoint holds a target the
        // pictures alone do not give.
        writeFile(dir / "scene.toml",
                  "N = 24\nsteps = 12000\n[solver]\nvf = 2.0\nvd = [[0, 0.5], [250, 1.2]]\nvg = 0.0\n"
                  "sigma = 1.5\ndt = 0.002\n[source]\npicture = \"blob.raw\"\n[[targets]]\npicture = \"ring.raw\"\n"
                  "[[targets]]\npicture = \"bar.raw\"\nstep = 1500\nblend = 4000\n");
        fs::create_directories(dir / "bin");
        // Keeps what it is piped: the video then holds the raw grey frames.
        writeFile(dir / "bin/ffmpeg", "#!/bin/sh\nfor a; do out=$a; done\ncat > \"${out#file:}\"\n");
        fs::permissions(dir / "bin/ffmpeg", fs::perms::owner_all);
        path = dir / "bin:/usr/bin:/bin";
    }

    // The outputs of a run into folder `name`, all inside dir/name.
    Args outputs(const std::string& name, Args more = {}) const {
        const std::string at = dir / name;
        Args args = {"--out", at + "/frames", "--size", "16x16", "--metrics", at + "/m.csv", "--contact-sheet",
                     at + "/sheet.png", "--dump-density", at + "/d.raw", "--video", at + "/v.mp4", "-q"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    Args fresh(const std::string& name, Args more = {}) const {
        fs::create_directories(dir / name);
        Args args = {"--config", dir / "scene.toml", "--every", "400"};
        const Args rest = outputs(name, more);
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }
    RunResult run(const Args& args) const {
        return test::runRender(args, {"", {{"PATH", path}}, 120});
    }
    // Runs args in the background and stops it with sig once frame `index`
    // of the folder exists.
    int stopAtFrame(const Args& args, const std::string& name, int index, int sig) const {
        char frame[32];
        std::snprintf(frame, sizeof frame, "/frames/frame_%06d.png", index);
        Started started(args, dir / "err", path);
        EXPECT_TRUE(started.running());
        return started.signalWhen(dir / name + frame, sig);
    }

    // The files of run `name` are those of the uninterrupted run, byte for
    // byte; the finished run leaves no checkpoint, as nothing is left to resume.
    void expectSameFiles(const std::string& name, const std::map<std::string, std::string>& expected) const {
        const auto got = filesUnder(dir / name);
        EXPECT_EQ(got.size(), expected.size());
        for (const auto& [file, bytes] : expected) {
            ASSERT_TRUE(got.count(file)) << file;
            EXPECT_TRUE(got.at(file) == bytes) << file << " differs";
        }
    }

    TempDir dir;
    std::string path;
};

TEST_F(Resume, AResumedRunWritesTheBytesOfAnUninterruptedOne) {
    const RunResult whole = run(fresh("whole"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto expected = filesUnder(dir / "whole");
    ASSERT_TRUE(expected.count("frames/scene.toml"));
    ASSERT_TRUE(expected.count("v.mp4"));
    ASSERT_EQ(expected.at("v.mp4").size(), 31u * 16 * 16);

    const Args checkpointed = {"--checkpoint-every", "700"};
    struct Case {
        const char* name;
        // Between the first stop and the last resume: how the runs in
        // between end (SIGINT or SIGKILL) and at which frame.
        std::vector<std::pair<int, int>> middle;
        Args middleOptions;
    } cases[] = {
        {"stopped once", {}, {}},
        {"stopped again while resumed, by a hang-up", {{SIGHUP, 14}}, {}},
        // The middle run is killed before it keeps a state of its own, so
        // the last resume starts from the checkpoint two runs back, over
        // frames and temporaries the killed run left.
        {"resumed from a checkpoint two runs back", {{SIGKILL, 9}}, {"--checkpoint-every", "100000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("part-") + std::to_string(&c - cases);
        ASSERT_EQ(stopAtFrame(fresh(name, checkpointed), name, 4, SIGINT), 130) << readFile(dir / "err");
        ASSERT_TRUE(fs::exists(dir / name + "/frames/checkpoint.nbxc"));
        ASSERT_LT(filesUnder(dir / name).size(), expected.size()) << "the run ended before it was stopped";
        for (const auto& [sig, frame] : c.middle) {
            Args args = outputs(name, {"--resume"});
            const Args& options = c.middleOptions.empty() ? checkpointed : c.middleOptions;
            args.insert(args.end(), options.begin(), options.end());
            const int status = stopAtFrame(args, name, frame, sig);
            ASSERT_EQ(status, sig == SIGKILL ? 1000 + SIGKILL : 130) << readFile(dir / "err");
        }
        Args last = outputs(name, {"--resume"});
        last.insert(last.end(), checkpointed.begin(), checkpointed.end());
        const RunResult resumed = run(last);
        ASSERT_EQ(resumed.status, 0) << resumed.err;
        expectSameFiles(name, expected);
    }
}

// The flow-driven mode's plan, controller and moved totals are part of the
// state: a run stopped after the second target's plan started resumes to
// the bytes of one that never stopped.
TEST_F(Resume, AFlowDrivenSceneResumesToTheBytesOfAnUninterruptedOne) {
    writeFile(dir / "arrive.toml",
              "N = 24\nsteps = 12000\n[solver]\nvf = 3.0\nvd = 0.8\nvg = 0.05\nsigma = 1.5\ndt = 0.002\n"
              "[source]\npicture = \"blob.raw\"\n[[targets]]\npicture = \"ring.raw\"\narrive = 3000\n"
              "[[targets]]\npicture = \"bar.raw\"\nstep = 4000\nblend = 200\narrive = 8000\n");
    auto args = [&](const std::string& name, Args more) {
        fs::create_directories(dir / name);
        Args a = {"--config", dir / "arrive.toml", "--every", "400"};
        const Args rest = outputs(name, more);
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    };
    const RunResult whole = run(args("whole", {}));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto expected = filesUnder(dir / "whole");
    EXPECT_EQ(expected.at("m.csv").rfind("step,mass,min,max,l1,l2,flow_moved,gathering_moved,haze\n", 0), 0u);
    EXPECT_NE(expected.at("frames/scene.toml").find("arrive = 8000"), std::string::npos);
    ASSERT_EQ(stopAtFrame(args("part", {"--checkpoint-every", "700"}), "part", 14, SIGINT), 130)
        << readFile(dir / "err");
    ASSERT_LT(filesUnder(dir / "part").size(), expected.size()) << "the run ended before it was stopped";
    const RunResult resumed = run(outputs("part", {"--resume", "--checkpoint-every", "700"}));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    expectSameFiles("part", expected);
}

// In colour the sheet's tiles are kept in colour by the checkpoint: the
// resumed run's sheet (and every other file) is the uninterrupted run's.
TEST_F(Resume, AColourRunResumesWithItsSheetInColour) {
    // The blob in two colours (left yellow, right cyan: bright, so the smoke
    // is dense), the ring as the target in green.
    const std::string blob = picture([](int r, int c) { return (r - 12) * (r - 12) + (c - 10) * (c - 10) < 30; }, char(220));
    const std::string ring = picture([](int r, int c) {
        const int d = (r - 12) * (r - 12) + (c - 12) * (c - 12);
        return d > 40 && d < 80;
    }, char(160));
    std::string source = "P6\n" + std::to_string(kN) + " " + std::to_string(kN) + "\n255\n", target = source;
    for (std::size_t k = 0; k < blob.size(); ++k) {
        const char level = blob[k];
        const bool left = static_cast<int>(k % kN) < 10;
        source += {left ? level : '\0', level, left ? '\0' : level};
        target += {'\0', ring[k], '\0'};
    }
    writeFile(dir / "blob.ppm", source);
    writeFile(dir / "ring.ppm", target);
    writeFile(dir / "colour.toml",
              "N = 24\nsteps = 6000\n[solver]\nvf = 3.0\nvd = 0.8\nvg = 0.05\nsigma = 1.5\ndt = 0.002\n"
              "colors = \"target\"\n[source]\npicture = \"blob.ppm\"\n[[targets]]\npicture = \"ring.ppm\"\narrive = 3000\n");
    // No video: a resumed one is made from the grey frames alone.
    auto outputsInColour = [&](const std::string& name, Args more) {
        const std::string at = dir / name;
        Args a = {"--out", at + "/frames", "--size", "16x16", "--metrics", at + "/m.csv", "--contact-sheet",
                  at + "/sheet.png", "--dump-density", at + "/d.raw", "-q"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    auto args = [&](const std::string& name, Args more) {
        fs::create_directories(dir / name);
        Args a = {"--config", dir / "colour.toml", "--every", "400"};
        const Args rest = outputsInColour(name, more);
        a.insert(a.end(), rest.begin(), rest.end());
        return a;
    };
    const RunResult whole = run(args("whole", {}));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto expected = filesUnder(dir / "whole");
    const test::PngSamples sheet = test::readPngSamples(dir / "whole/sheet.png");
    ASSERT_TRUE(sheet.ok);
    EXPECT_EQ(sheet.channels, 3);
    // The source's tile holds both of its colours.
    bool yellow = false, cyan = false;
    for (std::size_t p = 0; p + 2 < sheet.samples.size(); p += 3) {
        const auto r = sheet.samples[p], g = sheet.samples[p + 1], b = sheet.samples[p + 2];
        yellow |= r > 100 && g > 100 && b < 30;
        cyan |= b > 100 && g > 100 && r < 30;
    }
    EXPECT_TRUE(yellow && cyan);
    ASSERT_EQ(stopAtFrame(args("part", {"--checkpoint-every", "700"}), "part", 8, SIGINT), 130)
        << readFile(dir / "err");
    ASSERT_LT(filesUnder(dir / "part").size(), expected.size()) << "the run ended before it was stopped";
    const RunResult resumed = run(outputsInColour("part", {"--resume", "--checkpoint-every", "700"}));
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    expectSameFiles("part", expected);
}

// A run killed outright leaves the writer's temporaries behind: frames not
// yet put in place, a checkpoint or table half-written. The run that
// resumes it removes those of its own outputs whose writer is gone (as a
// run with --overwrite does), keeps a live writer's, and comes out as one
// that never stopped.
TEST_F(Resume, AResumedRunRemovesTheTemporariesAKilledRunLeft) {
    const RunResult whole = run(fresh("whole"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const Args checkpointed = {"--checkpoint-every", "700"};
    ASSERT_EQ(stopAtFrame(fresh("part", checkpointed), "part", 4, SIGINT), 130) << readFile(dir / "err");
    const std::string at = dir / "part";
    // No process has the id 999999999; the test itself is a live writer.
    const std::string dead = ".nebrix-999999999.abcdef";
    const std::string planted[] = {at + "/frames/.frame_000005.png" + dead, at + "/frames/.frame_000029.png" + dead,
                                   at + "/frames/.checkpoint.nbxc" + dead, at + "/frames/.scene.toml" + dead,
                                   at + "/.m.csv" + dead, at + "/.v.mp4" + dead};
    for (const std::string& file : planted) writeFile(file, "half");
    const std::string live = at + "/frames/.frame_000006.png.nebrix-" + std::to_string(::getpid()) + ".abcdef";
    writeFile(live, "half");
    Args last = outputs("part", {"--resume"});
    last.insert(last.end(), checkpointed.begin(), checkpointed.end());
    const RunResult resumed = run(last);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    for (const std::string& file : planted) EXPECT_FALSE(fs::exists(file)) << file;
    ASSERT_TRUE(fs::exists(live));
    fs::remove(live);
    expectSameFiles("part", filesUnder(dir / "whole"));
}

// The run writes its folder's files through the lock's descriptor
// (/proc/self/fd/N); a message about one names the folder as the user gave
// it.
TEST_F(Resume, ACheckpointThatCannotBeWrittenIsNamedByTheUsersPath) {
    const std::string checkpoint = dir / "part/frames/checkpoint.nbxc";
    {
        Started started(fresh("part", {"--checkpoint-every", "50"}), dir / "err", path);
        Started::waitFor(checkpoint);
        started.signal(SIGSTOP);
        fs::remove(checkpoint);
        fs::create_directories(checkpoint);
        started.signal(SIGCONT);
        ASSERT_EQ(started.wait(), 4) << readFile(dir / "err");
    }
    const std::string err = readFile(dir / "err");
    EXPECT_EQ(err.find("/proc/self/fd"), std::string::npos) << err;
    EXPECT_NE(err.find("checkpoint: " + checkpoint), std::string::npos) << err;
}

// Frames are written under temporary names and put in place in batches,
// behind the solver. A batch that cannot be put in place is named by its
// files, in the folder as the user gave it; the solver's step, where the
// run then stood, is a later frame's and is not given as the failed one's.
TEST_F(Resume, AFrameThatCannotBePutInPlaceIsNotGivenTheSolversStep) {
    const std::string frames = dir / "busy/frames";
    fs::create_directories(dir / "busy");
    const Args args = {"--config", dir / "scene.toml", "--every", "1", "--steps", "11000", "--out", frames, "-q"};
    auto temporaryOf = [&](const std::string& name) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(frames, ec))
            if (e.path().filename().string().rfind("." + name + ".nebrix-", 0) == 0) return true;
        return false;
    };
    {
        Started started(args, dir / "err", path);
        test::waitUntil([&] { return temporaryOf("frame_000005.png"); }, std::chrono::seconds(30));
        started.signal(SIGSTOP);
        const bool unflushed = temporaryOf("frame_000005.png") && !fs::exists(frames + "/frame_000005.png");
        // A folder with a file in it: the rename onto it fails.
        fs::create_directories(frames + "/frame_000005.png/held");
        started.signal(SIGCONT);
        const int status = started.wait();
        if (!unflushed) GTEST_SKIP() << "the batch was put in place before the run could be held";
        ASSERT_EQ(status, 4) << readFile(dir / "err");
    }
    const std::string err = readFile(dir / "err");
    EXPECT_NE(err.find(frames + "/frame_000005.png"), std::string::npos) << err;
    EXPECT_EQ(err.find("/proc/self/fd"), std::string::npos) << err;
    const std::size_t at = err.find("(at step ");
    if (at != std::string::npos) {
        EXPECT_EQ(err.substr(at, 12), "(at step 5)\n") << err;
    }
}

TEST_F(Resume, AnOutputThatFailsKeepsTheStateAndTheFrameIsMadeOnResume) {
    const RunResult whole = run(fresh("whole"));
    ASSERT_EQ(whole.status, 0) << whole.err;
    const Args checkpointed = {"--checkpoint-every", "700"};
    ASSERT_EQ(stopAtFrame(fresh("part", checkpointed), "part", 2, SIGINT), 130) << readFile(dir / "err");

    // A folder put where frame 20 goes while the resumed run is held still
    // (a run refuses to start with one there): that frame's write fails
    // half-way through the outputs of its step (the metrics row is taken,
    // the frame is not).
    Args resume = outputs("part", {"--resume"});
    resume.insert(resume.end(), checkpointed.begin(), checkpointed.end());
    const std::string blocked = dir / "part/frames/frame_000020.png";
    {
        Started started(resume, dir / "err", path);
        Started::waitFor(dir / "part/frames/frame_000010.png");
        started.signal(SIGSTOP);
        fs::create_directories(blocked);
        started.signal(SIGCONT);
        ASSERT_EQ(started.wait(), 4) << readFile(dir / "err");
    }
    EXPECT_NE(readFile(dir / "err").find("(at step 8000)"), std::string::npos) << readFile(dir / "err");

    fs::remove(blocked);
    const RunResult r = run(resume);
    ASSERT_EQ(r.status, 0) << r.err;
    expectSameFiles("part", filesUnder(dir / "whole"));
}

TEST_F(Resume, AFailedOverwriteGivesTheStoppedRunBackWholeAndAGoodOneEndsIt) {
    const Args checkpointed = {"--checkpoint-every", "700"};
    ASSERT_EQ(stopAtFrame(fresh("part", checkpointed), "part", 3, SIGINT), 130) << readFile(dir / "err");
    const auto stopped = filesUnder(dir / "part/frames");
    ASSERT_TRUE(stopped.count("checkpoint.nbxc") && stopped.count("scene.toml"));

    // A new run over it whose ffmpeg fails: the stopped run's frames, scene
    // and checkpoint come back, and it still resumes.
    writeFile(dir / "bin/ffmpeg", "#!/bin/sh\ncat > /dev/null\nexit 1\n");
    const RunResult failed = run(fresh("part", {"--overwrite", "--every", "300", "--checkpoint-every", "500"}));
    ASSERT_EQ(failed.status, 4) << failed.err;
    EXPECT_TRUE(filesUnder(dir / "part/frames") == stopped) << "the stopped run did not come back whole";

    // One that goes through replaces all three; it leaves no checkpoint.
    writeFile(dir / "bin/ffmpeg", "#!/bin/sh\nfor a; do out=$a; done\ncat > \"${out#file:}\"\n");
    const RunResult replaced = run(fresh("part", {"--overwrite", "--every", "3000"}));
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(test::listFolder(dir / "part/frames"),
              (std::vector<std::string>{"frame_000000.png", "frame_000001.png", "frame_000002.png", "frame_000003.png",
                                        "frame_000004.png", "scene.toml"}));
    EXPECT_NE(readFile(dir / "part/frames/scene.toml").find("every = 3000"), std::string::npos);
}

TEST_F(Resume, TheFolderGivesTheSameFramesAgainWhateverTheirFormatLookAndNames) {
    const struct {
        const char* name;
        Args options;
    } cases[] = {
        {"exr, named", {"--name", "smoke.####.exr", "--start-number", "1001", "--exr-type", "float", "--exr-compression",
                        "piz", "--color", "ff8000"}},
        {"png16 with alpha, coloured", {"--format", "png16", "--alpha", "--color", "#3080ff"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir / "f";
        fs::remove_all(folder);
        Args first = {"--config", dir / "scene.toml", "--steps", "800", "--every", "400", "--out", folder, "-q"};
        first.insert(first.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(run(first).status, 0);
        const auto before = filesUnder(folder);
        // The folder's own scene into the same folder gives every byte again.
        const RunResult again = run({"--config", folder + "/scene.toml", "--out", folder, "--overwrite", "-q"});
        ASSERT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(filesUnder(folder) == before) << "the frames or the scene differ";
    }
}

// The checkpoint's last 32 bytes are the SHA-256 of all before them.
std::string withDigest(std::string body) {
    const std::string hex = sha256OfBytes(body);
    for (std::size_t k = 0; k < hex.size(); k += 2) body += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
    return body;
}

TEST_F(Resume, ACheckpointThatIsNotThisRunsIsRefusedAndNothingChanges) {
    ASSERT_EQ(stopAtFrame(fresh("part", {"--checkpoint-every", "700"}), "part", 3, SIGINT), 130)
        << readFile(dir / "err");
    const std::string checkpoint = dir / "part/frames/checkpoint.nbxc";
    const std::string good = readFile(checkpoint);
    ASSERT_GT(good.size(), 200u);
    const std::string body = good.substr(0, good.size() - 32);

    // The same header with another program version of the same length.
    std::string version = std::string("nebrix-render ") + kVersion;
    std::string otherVersion = version;
    otherVersion.back() = otherVersion.back() == '9' ? '8' : '9';
    std::string otherBody = body;
    otherBody.replace(otherBody.find(version), version.size(), otherVersion);
    writeFile(dir / "longer.toml", readFile(dir / "scene.toml") + "[render]\nevery = 399\n");

    const struct {
        const char* name;
        std::string checkpointBytes;  // empty: the good one
        Args options;
        const char* message;
    } cases[] = {
        {"another program version", withDigest(otherBody), {"--resume"}, "was made by nebrix-render"},
        {"another scene", "", {"--resume", "--config", dir / "longer.toml"}, "was made for another scene"},
        {"other solver modes", "", {"--resume", "--gathering", "sharp"}, "was made for another scene"},
        // The frames' names are part of the resolved scene.
        {"other frame names", "", {"--resume", "--start-number", "5"}, "was made for another scene"},
        {"cut short", good.substr(0, good.size() / 2), {"--resume"}, "damaged or cut short"},
        {"a byte changed", [&] { std::string b = good; b[b.size() / 2] ^= 1; return b; }(), {"--resume"},
         "checksum does not match"},
        {"not a checkpoint", "PNG but not really", {"--resume"}, "is not a checkpoint"},
        {"resume over --overwrite", "", {"--resume", "--overwrite"}, "--overwrite would remove them"},
        {"a new run over the checkpointed one", "", {"--config", dir / "scene.toml"}, "already holds frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(checkpoint, c.checkpointBytes.empty() ? good : c.checkpointBytes);
        const auto before = filesUnder(dir.path().string());
        const RunResult r = run(outputs("part", c.options));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(test::countLines(r.err), 1) << r.err;
        EXPECT_TRUE(filesUnder(dir.path().string()) == before) << "a refused run changed a file";
    }

    // Without the checkpoint there is nothing to resume.
    fs::remove(checkpoint);
    const RunResult none = run(outputs("part", {"--resume"}));
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("holds no checkpoint"), std::string::npos) << none.err;
}

TEST_F(Resume, OptionsThatCannotWorkAreRefusedAndNothingIsWritten) {
    fs::create_directories(dir / "g");
    const struct {
        Args options;
        const char* message;
    } cases[] = {
        {{"--checkpoint-every", "10"}, "give --out"},
        {{"--resume"}, "give --out"},
        {{"--checkpoint-every", "0", "--out", dir / "f"}, "--checkpoint-every must be 1 or more"},
        {{"--checkpoint-every", "10", "--out", dir / "f", "--format", "exr", "--video", dir / "v.mp4"},
         "needs the plain grey PNG frames"},
        {{"--out", dir / "g", "--metrics", dir / "g/scene.toml"}, "is the --out folder's own scene.toml"},
        {{"--out", dir / "g", "--dump-density", dir / "g/../g/checkpoint.nbxc"}, "folder's own checkpoint.nbxc"},
    };
    const auto before = test::listFolder(dir.path().string());
    for (const auto& c : cases) {
        Args args = {"--config", dir / "scene.toml", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(test::listFolder(dir.path().string()), before);
        EXPECT_TRUE(test::listFolder(dir / "g").empty());
    }
}

TEST_F(Resume, TheFolderRunsAgainFromItsScene) {
    const Args base = {"--every", "4000", "-q"};
    auto with = [&](Args more) {
        Args args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    ASSERT_EQ(run(with({"--config", dir / "scene.toml", "--out", dir / "f", "--dump-density", dir / "first.raw"})).status, 0);
    const std::string scene = readFile(dir / "f/scene.toml");
    ASSERT_NE(scene.find("sha256 = "), std::string::npos) << scene;

    // From the folder's own scene, into the same folder: the scene is read
    // before it is written again, with the same text.
    const RunResult again =
        run({"--config", dir / "f/scene.toml", "--out", dir / "f", "--overwrite", "--dump-density", dir / "again.raw", "-q"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(readFile(dir / "again.raw") == readFile(dir / "first.raw"));
    EXPECT_EQ(readFile(dir / "f/scene.toml"), scene);

    // A run cut short by --steps, before the second target and the last
    // keyframe: its scene keeps them, and still runs to the same bits.
    ASSERT_EQ(run(with({"--config", dir / "scene.toml", "--steps", "200", "--out", dir / "short", "--dump-density",
                        dir / "short.raw"}))
                  .status,
              0);
    const RunResult shortAgain =
        run(with({"--config", dir / "short/scene.toml", "--dump-density", dir / "short-again.raw"}));
    ASSERT_EQ(shortAgain.status, 0) << shortAgain.err;
    EXPECT_TRUE(readFile(dir / "short-again.raw") == readFile(dir / "short.raw"));

    // A folder holding a scene.toml and no frames is left alone without --overwrite.
    fs::create_directories(dir / "g");
    writeFile(dir / "g/scene.toml", "mine");
    const RunResult refused = run(with({"--config", dir / "scene.toml", "--out", dir / "g"}));
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("already holds scene.toml"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(dir / "g/scene.toml"), "mine");

    // Without --out nothing but the asked-for files is written.
    fs::create_directories(dir / "h");
    ASSERT_EQ(run(with({"--config", dir / "scene.toml", "--dump-density", dir / "h/d.raw"})).status, 0);
    EXPECT_EQ(test::listFolder(dir / "h"), std::vector<std::string>{"d.raw"});
}

}  // namespace
}  // namespace nebrix::cli
