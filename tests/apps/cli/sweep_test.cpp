// nebrix-render sweep: runs over every combination, the summary and the
// montage, the printed commands, refusals, failures and stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "nebrix/render/montage.hpp"
#include "render_process.hpp"
#include "sweep_montage.hpp"
#include "sweep_plan.hpp"

namespace nebrix::cli {
namespace {

using test::readFile;
using test::RunResult;
using test::runRender;
using test::TempDir;
using test::writeFile;
using Args = std::vector<std::string>;
namespace fs = std::filesystem;

// A run that hangs fails its test instead of holding the suite.
test::RunOptions within(int seconds) {
    test::RunOptions options;
    options.timeoutSeconds = seconds;
    return options;
}

std::vector<std::vector<std::string>> csvTable(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> cells;
        std::stringstream fields(line);
        for (std::string cell; std::getline(fields, cell, ',');) cells.push_back(cell);
        if (!line.empty() && line.back() == ',') cells.push_back("");
        rows.push_back(cells);
    }
    return rows;
}

// A 16 x 16 disc moving to a ring: a run of a few steps takes a fraction of a second.
class Sweep : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::uint8_t> disc(256, 0), ring(256, 0);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const double r = std::hypot(x - 7.5, y - 7.5);
                if (r < 4) disc[std::size_t(y * 16 + x)] = 220;
                if (r > 4.5 && r < 6.5) ring[std::size_t(y * 16 + x)] = 200;
            }
        test::writeTestPng(dir / "disc.png", 16, 16, 1, disc);
        test::writeTestPng(dir / "ring.png", 16, 16, 1, ring);
        writeScene("scene.toml", 12);
    }
    void writeScene(const std::string& name, int steps, const std::string& extra = "") {
        writeFile(dir / name, "N = 16\nsteps = " + std::to_string(steps) +
                                  "\n[solver]\nvf = 1\nvd = 0.5\nvg = 0\nsigma = 1.5\ndt = 0.001\n"
                                  "[source]\npicture = \"disc.png\"\n[[targets]]\npicture = \"ring.png\"\n"
                                  "[render]\nevery = 4\n" + extra);
    }
    Args sweep(const std::string& out, Args more = {}) const {
        Args args = {"sweep", dir / "scene.toml", "--vary", "vf=1,30", "--vary", "sigma=1,2", "--out", out};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    TempDir dir;
};

const std::vector<std::string> kFolders = {"vf=1_sigma=1", "vf=1_sigma=2", "vf=30_sigma=1", "vf=30_sigma=2"};

TEST_F(Sweep, RunsEveryCombinationAndSummarisesThem) {
    const RunResult r = runRender(sweep(dir / "sweep", {"--jobs", "2"}), within(120));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    const auto table = csvTable(readFile(dir / "sweep/summary.csv"));
    ASSERT_EQ(table.size(), 5u) << readFile(dir / "sweep/summary.csv");
    EXPECT_EQ(table[0], (Args{"vf", "sigma", "min_l1", "final_l1", "min_l1_step", "seconds", "status"}));
    std::vector<std::string> finals;
    for (std::size_t k = 0; k < kFolders.size(); ++k) {
        const auto& row = table[k + 1];
        ASSERT_EQ(row.size(), 7u);
        const std::string folder = dir / ("sweep/" + kFolders[k]);
        EXPECT_EQ("vf=" + row[0] + "_sigma=" + row[1], kFolders[k]);
        // The final and the smallest distance are those of the run's own metrics.
        const auto metrics = csvTable(readFile(folder + "/metrics.csv"));
        ASSERT_EQ(metrics.size(), 5u) << folder;  // header, steps 0, 4, 8, 12
        ASSERT_EQ(metrics[0][4], "l1");
        EXPECT_EQ(row[3], metrics.back()[4]) << folder;
        std::size_t best = 1;
        for (std::size_t m = 2; m < metrics.size(); ++m)
            if (std::stod(metrics[m][4]) < std::stod(metrics[best][4])) best = m;
        EXPECT_EQ(row[2], metrics[best][4]);
        EXPECT_EQ(row[4], metrics[best][0]);
        EXPECT_GE(std::stod(row[5]), 0.0);
        EXPECT_EQ(row[6], "0");
        finals.push_back(row[3]);
        // Each run ran with its own values, as its resolved scene says.
        const std::string scene = readFile(folder + "/scene.toml");
        EXPECT_NE(scene.find("vf = " + row[0]), std::string::npos) << scene;
        EXPECT_NE(scene.find("sigma = " + row[1]), std::string::npos) << scene;
        EXPECT_TRUE(fs::exists(folder + "/density.npy"));
        for (const auto& name : test::listFolder(folder)) EXPECT_NE(name[0], '.') << folder << ": " << name;
    }
    EXPECT_NE(finals[0], finals[2]);  // the driving force changed the result

    const auto png = test::readPng(dir / "sweep/montage.png");
    const MontageSize size = montageSize(4, 2, 2);  // a row per vf, a column per sigma; values and l1 below
    EXPECT_EQ(png.width, size.width);
    EXPECT_EQ(png.height, size.height);
    EXPECT_EQ(png.components, 1);
}

TEST_F(Sweep, PrintedCommandsRunOneByOneGiveTheSameRuns) {
    const RunResult local = runRender(sweep(dir / "local", {"--quiet"}), within(120));
    ASSERT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(local.out.find("[1/4]"), std::string::npos);  // --quiet: only the closing line

    // A folder name that a shell would split or unquote.
    const std::string out = dir / "it's a \"sweep\" $HOME";
    const RunResult printed = runRender(sweep(out, {"--print-commands"}));
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_FALSE(fs::exists(out));  // printing runs and makes nothing
    std::istringstream lines(printed.out);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const RunResult one = test::runProgram("/bin/sh", {"-c", line}, within(60));
        ASSERT_EQ(one.status, 0) << line << "\n" << one.err;
    }
    EXPECT_EQ(count, 4);
    for (const auto& folder : kFolders)
        for (const char* file : {"metrics.csv", "density.npy", "scene.toml"}) {
            const std::string mine = readFile(out + "/" + folder + "/" + file);
            EXPECT_FALSE(mine.empty()) << folder << "/" << file;
            EXPECT_EQ(mine, readFile(dir / ("local/" + folder + "/" + file))) << folder << "/" << file;
        }

    // Collected afterwards: the same table but for the times, which only a local sweep measures.
    const RunResult collected = runRender(sweep(out, {"--collect"}));
    ASSERT_EQ(collected.status, 0) << collected.err;
    auto withoutSeconds = [](std::vector<std::vector<std::string>> table) {
        for (auto& row : table) row.erase(row.begin() + 5);
        return table;
    };
    EXPECT_EQ(withoutSeconds(csvTable(readFile(out + "/summary.csv"))),
              withoutSeconds(csvTable(readFile(dir / "local/summary.csv"))));
    EXPECT_EQ(readFile(out + "/montage.png"), readFile(dir / "local/montage.png"));
}

TEST_F(Sweep, CollectReportsRunsThatDidNotFinish) {
    const std::string out = dir / "sched";
    const RunResult printed = runRender(sweep(out, {"--print-commands"}));
    ASSERT_EQ(printed.status, 0) << printed.err;
    // Only the first command ran; the second one's folder exists but is empty.
    const std::string first = printed.out.substr(0, printed.out.find('\n'));
    ASSERT_EQ(test::runProgram("/bin/sh", {"-c", first}, within(60)).status, 0);
    fs::create_directories(out + "/vf=1_sigma=2");
    const RunResult collected = runRender(sweep(out, {"--collect"}));
    EXPECT_EQ(collected.status, 1) << collected.err;
    const auto table = csvTable(readFile(out + "/summary.csv"));
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[1].back(), "0");
    EXPECT_EQ(table[2].back(), "unfinished");
    EXPECT_EQ(table[3].back(), "missing");
    EXPECT_TRUE(fs::exists(out + "/montage.png"));
}

TEST_F(Sweep, AFailingRunIsReportedAndTheOthersStillSummarised) {
    // vg makes the density grow without bound: a run with a large one diverges (status 3).
    const RunResult r =
        runRender({"sweep", dir / "scene.toml", "--vary", "vg=0,1e12", "--vary", "steps=40", "--out", dir / "s"},
                  within(120));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("1 of 2 runs failed: vg=1e12_steps=40 (3)"), std::string::npos) << r.err;
    const auto table = csvTable(readFile(dir / "s/summary.csv"));
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1].back(), "0");
    EXPECT_EQ(table[2].back(), "3");
    EXPECT_EQ(table[2][0], "1e12");
    const auto png = test::readPng(dir / "s/montage.png");
    EXPECT_EQ(png.width, montageSize(2, 2, 2).width);
}

TEST_F(Sweep, RefusesBadSweepsBeforeRunningAnything) {
    const struct {
        Args args;
        const char* message;
    } cases[] = {
        {{"--vary", "vf"}, "must be KEY=VALUE"},
        {{"--vary", "vx=1,2"}, "'vx' is not a parameter"},
        {{"--vary", "threads=1,2"}, "'threads' is not a parameter"},
        {{"--vary", "vf="}, "empty value"},
        {{"--vary", "vf=1,,2"}, "empty value"},
        {{"--vary", "vf=1,"}, "empty value"},
        {{"--vary", "vf=1;rm"}, "may hold only"},
        {{"--vary", "vf=../1"}, "may hold only"},
        {{"--vary", "vf=1 2"}, "may hold only"},
        {{"--vary", "vf=$(id)"}, "may hold only"},
        {{"--vary", "vf=1,1.0"}, "'1.0' repeats '1'"},
        {{"--vary", "vf=nan"}, "is not a number"},
        {{"--vary", "vf=inf"}, "is not a number"},
        {{"--vary", "vf=0x10"}, "is not a number"},
        {{"--vary", "vf=1e999"}, "is not a number"},
        {{"--vary", "vf=1e"}, "is not a number"},
        {{"--vary", "N=16.5"}, "is not a whole number"},
        {{"--vary", "steps=99999999999999999999"}, "is not a whole number"},
        {{"--vary", "vf=" + std::string(40, '1')}, "is too long"},
        {{"--vary", "vf=1", "--vary", "vf=2"}, "given twice"},
        {{"--vary", "vf=1,2,3,4,5,6,7,8,9,10", "--vary", "vd=1,2,3,4,5,6,7,8,9,10", "--vary",
          "vg=1,2,3,4,5,6,7,8,9,10", "--vary", "sigma=1,2,3,4,5,6,7,8,9,10", "--vary", "dt=1,2"},
         "more than 10000 runs"},
        // Values of the right form that no run could use.
        {{"--vary", "dt=0.001,-1"}, "the run dt=-1"},
        {{"--vary", "N=16,99999"}, "the run N=99999"},
        {{"--vary", "steps=-1"}, "steps must not be negative"},
        {{"--vary", "every=0"}, "every must be 1 or more"},
        {{"--vary", "vf=1", "--jobs", "0"}, "--jobs must be 1 to 256"},
        {{"--vary", "vf=1", "--jobs", "100000"}, "--jobs must be 1 to 256"},
        {{"--vary", "vf=1", "--collect", "--print-commands"}, "exclude each other"},
        {{}, "--vary is required"},
        // Render options after --: not what the sweep sets, and only what the renderer takes.
        {{"--vary", "vf=1", "--", "--out", "x"}, "--out is the sweep's to set"},
        {{"--vary", "vf=1", "--", "--metrics=m.csv"}, "--metrics is the sweep's to set"},
        {{"--vary", "vf=1", "--", "--resume"}, "--resume is the sweep's own"},
        {{"--vary", "vf=1", "--", "--checkpoint-every", "5"}, "--checkpoint-every is the sweep's own"},
        // Checked as the renderer checks a run's options: frames' names with no frames.
        {{"--vary", "vf=1", "--", "--name", "x####.png"}, "give --out"},
        {{"--vary", "vf=1", "--resume", "--overwrite"}, "Give one"},
        {{"--vary", "vf=1,2", "--task", "3"}, "--task must be 1 to 2"},
        {{"--vary", "vf=1,2", "--task", "-1"}, "--task must be 1 to 2"},
        {{"--vary", "vf=1,2", "--task", "0"}, "--task must be 1 to 2"},
        {{"--vary", "vf=1", "--collect", "--task", "1"}, "exclude each other"},
        {{"--vary", "vf=1", "--collect", "--slurm", "x.sbatch"}, "exclude each other"},
        {{"--vary", "vf=1", "--checkpoint-every", "0"}, "--checkpoint-every"},
        {{"--vary", "vf=1,2", "--", "--vf", "3"}, "--vf is the sweep's to set"},
        {{"--vary", "vf=1", "--", "--gathering", "blunt"}, "the run vf=1"},
        {{"--vary", "vf=1", "--", "--bogus"}, "the run vf=1"},
    };
    for (const auto& c : cases) {
        Args args = {"sweep", dir / "scene.toml", "--out", dir / "never"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = runRender(args);
        EXPECT_EQ(r.status, 2) << c.message << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir / "never")) << c.message;
    }

    // A scene that is missing, or whose picture is.
    writeFile(dir / "lost.toml", "N = 16\n[source]\npicture = \"gone.png\"\n[[targets]]\npicture = \"ring.png\"\n");
    for (const std::string& scene : {dir / "nothing.toml", dir / "lost.toml"}) {
        const RunResult r = runRender({"sweep", scene, "--vary", "vf=1", "--out", dir / "never"});
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_FALSE(fs::exists(dir / "never"));
    }
}

TEST_F(Sweep, RenderOptionsAfterTheMarkGoToEveryRun) {
    const Args modes = {"--", "--gathering", "sharp", "--vg", "0.05", "--threads", "2"};
    Args args = {"sweep", dir / "scene.toml", "--vary", "vf=1,30", "--out", dir / "s"};
    args.insert(args.end(), modes.begin(), modes.end());
    const RunResult r = runRender(args, within(120));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* vf : {"1", "30"}) {
        // Each run is the render the options ask for, to the bit.
        const std::string folder = dir / ("s/vf=" + std::string(vf));
        const RunResult alone = runRender({"--config", dir / "scene.toml", "--vf", vf, "--gathering", "sharp", "--vg",
                                           "0.05", "-q", "--dump-density", dir / "alone.npy"});
        ASSERT_EQ(alone.status, 0) << alone.err;
        EXPECT_TRUE(readFile(folder + "/density.npy") == readFile(dir / "alone.npy")) << vf;
        EXPECT_NE(readFile(folder + "/scene.toml").find("gathering = \"sharp\""), std::string::npos);
    }
    // The printed commands carry them too.
    args[args.size() - modes.size() - 1] = dir / "t";
    args.insert(args.end() - static_cast<long>(modes.size()), "--print-commands");
    const RunResult printed = runRender(args);
    ASSERT_EQ(printed.status, 0) << printed.err;
    EXPECT_NE(printed.out.find("--gathering sharp --vg 0.05 --threads 2"), std::string::npos) << printed.out;
}

TEST_F(Sweep, KeepsAnEarlierSweepAndTheUsersFiles) {
    const Args one = {"sweep", dir / "scene.toml", "--vary", "vf=1", "--out", dir / "s", "--quiet"};
    ASSERT_EQ(runRender(one).status, 0);
    writeFile(dir / "s/notes.txt", "mine");
    const std::string summary = readFile(dir / "s/summary.csv");
    const std::string metrics = readFile(dir / "s/vf=1/metrics.csv");

    // Again without --overwrite: refused, nothing touched.
    const RunResult again = runRender(one);
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("already holds an earlier sweep"), std::string::npos) << again.err;
    EXPECT_EQ(readFile(dir / "s/summary.csv"), summary);

    // A file where a run's folder goes is refused even with --overwrite.
    writeFile(dir / "s/vf=2", "a file");
    Args two = {"sweep", dir / "scene.toml", "--vary", "vf=1,2", "--out", dir / "s", "--overwrite"};
    const RunResult clash = runRender(two);
    EXPECT_EQ(clash.status, 2);
    EXPECT_NE(clash.err.find("holds a file named vf=2"), std::string::npos) << clash.err;
    EXPECT_EQ(readFile(dir / "s/vf=2"), "a file");

    // With --overwrite the sweep is run again; the user's files stay.
    fs::remove(dir / "s/vf=2");
    const RunResult replaced = runRender(two);
    ASSERT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_EQ(readFile(dir / "s/notes.txt"), "mine");
    EXPECT_EQ(readFile(dir / "s/vf=1/metrics.csv"), metrics);
    EXPECT_EQ(csvTable(readFile(dir / "s/summary.csv")).size(), 3u);

    // --out naming a file.
    writeFile(dir / "plain", "x");
    EXPECT_EQ(runRender({"sweep", dir / "scene.toml", "--vary", "vf=1", "--out", dir / "plain"}).status, 2);
    EXPECT_EQ(readFile(dir / "plain"), "x");
}

TEST_F(Sweep, TheScenesOwnOutputsGoIntoEachRunsFolder) {
    // Smoke in the top-left corner only, so that a tile turned over would show.
    std::vector<std::uint8_t> corner(256, 0);
    for (int y = 2; y < 7; ++y)
        for (int x = 1; x < 5; ++x) corner[std::size_t(y * 16 + x)] = 230;
    test::writeTestPng(dir / "disc.png", 16, 16, 1, corner);
    writeScene("outputs.toml", 8, "out = \"frames\"\ncontact_sheet = \"sheet.png\"\nsize = \"160x160\"\n");
    const RunResult r = runRender({"sweep", dir / "outputs.toml", "--vary", "vf=1,2", "--jobs", "2", "--out",
                                   dir / "s", "--quiet"},
                                  within(120));
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* run : {"vf=1", "vf=2"}) {
        EXPECT_EQ(test::listFolder(dir / ("s/" + std::string(run) + "/frames")),
                  (Args{"frame_000000.png", "frame_000001.png", "frame_000002.png", "scene.toml"}))
            << run;
        EXPECT_TRUE(fs::exists(dir / ("s/" + std::string(run) + "/contact-sheet.png"))) << run;
    }
    EXPECT_FALSE(fs::exists(dir / "frames"));
    EXPECT_FALSE(fs::exists(dir / "sheet.png"));

    // The montage's first tile is the first run's last frame, the right way up
    // (the dump holds no boundary ring, so the outermost pixels may differ a little).
    const auto frame = test::readPng(dir / "s/vf=1/frames/frame_000002.png");
    const auto sheet = test::readPng(dir / "s/montage.png");
    ASSERT_EQ(frame.width, kMontageTileSize);
    const int margin = (montageSize(1, 1, 0).width - kMontageTileSize) / 2;
    double difference = 0, topLeft = 0, bottomRight = 0;
    for (int y = 0; y < kMontageTileSize; ++y)
        for (int x = 0; x < kMontageTileSize; ++x) {
            const int tile = sheet.pixels[std::size_t((margin + y) * sheet.width + margin + x)];
            difference += std::abs(tile - frame.pixels[std::size_t(y * kMontageTileSize + x)]);
            if (x < 80 && y < 80) topLeft += tile;
            if (x >= 80 && y >= 80) bottomRight += tile;
        }
    EXPECT_LT(difference / (kMontageTileSize * kMontageTileSize), 2.0);
    EXPECT_GT(topLeft, 4 * bottomRight);
}

// The processes whose command line mentions text.
std::vector<std::string> processesMentioning(const std::string& text) {
    std::vector<std::string> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = readFile(entry.path().string() + "/cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos && cmdline.find("nebrix-render") != std::string::npos)
            found.push_back(name + ": " + cmdline);
    }
    return found;
}

TEST_F(Sweep, SigtermStopsTheRunsAndWritesNoSummary) {
    writeScene("long.toml", 100000000);
    const std::string script = "\"$RENDER\" sweep '" + dir / "long.toml" + "' --vary vf=1,2,3 --jobs 2 --out '" +
                               dir / "s" +
                               "' & pid=$!\n"
                               // Both runs are under way once their metrics are being written.
                               "for i in $(seq 300); do ls -a '" + dir / "s/vf=1" + "' '" + dir / "s/vf=2" +
                               "' 2>/dev/null | grep -c '^.metrics.csv.nebrix' | grep -qx 2 && break; sleep 0.1; done\n"
                               "kill -TERM $pid; wait $pid; echo \"status $?\"";
    const RunResult r = test::runScript(script, within(60));
    // Both running runs were stopped (in either order); the third never started.
    EXPECT_NE(r.out.find("vf=1: stopped\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("vf=2: stopped\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), "status 130\n") << r.out << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "s/summary.csv"));
    EXPECT_FALSE(fs::exists(dir / "s/montage.png"));
    EXPECT_FALSE(fs::exists(dir / "s/vf=3"));  // never started
    EXPECT_TRUE(processesMentioning(dir / "s").empty());
    // The stopped runs kept what they had written, as a run stopped by hand
    // does, and speak of no frames, since they write none.
    EXPECT_TRUE(fs::exists(dir / "s/vf=1/metrics.csv"));
    EXPECT_EQ(r.err.find("frames"), std::string::npos) << r.err;
    // Each recorded that it was stopped, for --resume and --collect.
    EXPECT_EQ(readFile(dir / "s/vf=1/run.csv").substr(0, 19), "status,seconds\n130,");
}

// A sweep whose runs keep checkpoints, stopped part-way (one task killed as a
// scheduler preempts it) and finished with --resume, as a Slurm array script
// runs it: the same files, summary and montage as a sweep never stopped.
TEST_F(Sweep, AStoppedTaskGoesOnFromItsCheckpointToTheSameResults) {
    writeScene("long.toml", 12000, "");
    auto sweepOf = [&](const std::string& out, Args more = {}) {
        Args args = {"sweep", dir / "long.toml", "--vary", "vf=1,30", "--out", out, "--checkpoint-every", "1500"};
        args.insert(args.end(), more.begin(), more.end());
        // Few and small frames: a checkpointed run keeps its frames' folder.
        args.insert(args.end(), {"--", "--every", "1500", "--size", "32x32"});
        return args;
    };
    const RunResult unbroken = runRender(sweepOf(dir / "a", {"--jobs", "2", "--quiet"}), within(300));
    ASSERT_EQ(unbroken.status, 0) << unbroken.err;

    // The first task, stopped once it has kept a checkpoint.
    const std::string b = dir / "b";
    std::string script = "\"$RENDER\"";
    for (const std::string& a : sweepOf(b, {"--task", "1"})) script += " '" + a + "'";
    script += " & pid=$!\nfor i in $(seq 600); do [ -f '" + b + "/vf=1/frames/checkpoint.nbxc' ] && break; sleep 0.05; done\n"
              "kill -TERM $pid; wait $pid; echo \"status $?\"";
    const RunResult stopped = test::runScript(script, within(120));
    EXPECT_NE(stopped.out.find("[1/2] vf=1: starting\n"), std::string::npos) << stopped.out;
    EXPECT_NE(stopped.out.find("[1/2] vf=1: stopped\nstatus 130\n"), std::string::npos) << stopped.out << stopped.err;
    ASSERT_TRUE(fs::exists(b + "/vf=1/frames/checkpoint.nbxc"));
    EXPECT_FALSE(fs::exists(b + "/vf=1/density.npy"));

    // What is left to do as printed commands: the stopped run goes on from its
    // checkpoint, the other starts.
    const RunResult rest = runRender(sweepOf(b, {"--resume", "--print-commands"}));
    ASSERT_EQ(rest.status, 0) << rest.err;
    const std::string firstLine = rest.out.substr(0, rest.out.find('\n'));
    const std::string secondLine = rest.out.substr(firstLine.size() + 1);
    EXPECT_NE(firstLine.find("/vf=1 && "), std::string::npos) << rest.out;
    EXPECT_NE(firstLine.find(" --checkpoint-every 1500 --resume"), std::string::npos) << rest.out;
    EXPECT_NE(secondLine.find("/vf=30 && "), std::string::npos) << rest.out;
    EXPECT_EQ(secondLine.find("--resume"), std::string::npos) << rest.out;

    // ... and as an array script: both runs, the first resumed.
    const RunResult written = runRender(sweepOf(b, {"--resume", "--slurm", dir / "rest.sbatch"}));
    ASSERT_EQ(written.status, 0) << written.err;
    const std::string sbatch = readFile(dir / "rest.sbatch");
    EXPECT_NE(sbatch.find("\n#SBATCH --array=1-2\n"), std::string::npos) << sbatch;
    EXPECT_NE(sbatch.find("--task \"$SLURM_ARRAY_TASK_ID\""), std::string::npos) << sbatch;
    EXPECT_NE(sbatch.find("#SBATCH --output=" + b + "/slurm-%A_%a.log"), std::string::npos) << sbatch;
    for (const char* task : {"1", "2"}) {
        test::RunOptions options = within(300);
        options.env["SLURM_ARRAY_TASK_ID"] = task;
        const RunResult one = test::runProgram("/bin/sh", {dir / "rest.sbatch"}, options);
        ASSERT_EQ(one.status, 0) << task << "\n" << one.out << one.err;
        EXPECT_NE(one.out.find(task == std::string("1") ? "[1/2] vf=1: going on from its checkpoint\n[1/2] vf=1: done in "
                                                        : "[2/2] vf=30: starting\n[2/2] vf=30: done in "),
                  std::string::npos)
            << one.out;
    }
    // A task run again (a requeued one) leaves its finished run alone; the sweep
    // then has nothing left to schedule.
    const RunResult again = runRender(sweepOf(b, {"--task", "2"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "[2/2] vf=30: finished already\n");
    const RunResult none = runRender(sweepOf(b, {"--resume", "--print-commands"}));
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");

    const RunResult collected = runRender(sweepOf(b, {"--collect"}));
    ASSERT_EQ(collected.status, 0) << collected.err;
    for (const char* run : {"vf=1", "vf=30"})
        for (const char* file : {"metrics.csv", "density.npy", "scene.toml"})
            EXPECT_EQ(readFile(b + "/" + run + "/" + file), readFile(dir / ("a/" + std::string(run) + "/" + file)))
                << run << "/" << file;
    EXPECT_EQ(readFile(b + "/montage.png"), readFile(dir / "a/montage.png"));
    // The same table, the times aside; those the runs recorded fill it.
    auto table = csvTable(readFile(b + "/summary.csv")), reference = csvTable(readFile(dir / "a/summary.csv"));
    ASSERT_EQ(table.size(), 3u);
    for (std::size_t row = 1; row < table.size(); ++row) {
        EXPECT_GT(std::stod(table[row][4]), 0.0) << readFile(b + "/summary.csv");
        table[row][4] = reference[row][4] = "";
    }
    EXPECT_EQ(table, reference);

    // A local --resume of a finished sweep runs nothing and summarises it again.
    const RunResult resumed = runRender(sweepOf(b, {"--resume"}));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(resumed.out, "wrote " + b + "/summary.csv and " + b + "/montage.png (2 runs)\n");
}

// --collect believes nothing it has not checked: a run rendered with other
// options is refused (nothing written), a damaged metrics table or density is
// a failed run, and no file a run left can hold it (a link to a device, a FIFO).
TEST_F(Sweep, CollectRefusesRunsOfOtherOptionsAndDamagedFiles) {
    const std::string out = dir / "s";
    const RunResult r = runRender(sweep(out, {"--quiet"}), within(120));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string summary = readFile(out + "/summary.csv");

    const RunResult other = runRender(sweep(out, {"--collect", "--", "--every", "3"}));
    EXPECT_EQ(other.status, 2) << other.err;
    EXPECT_NE(other.err.find("the run vf=1_sigma=1 was rendered with other options"), std::string::npos) << other.err;
    EXPECT_EQ(readFile(out + "/summary.csv"), summary);

    const std::string metricsPath = out + "/vf=1_sigma=2/metrics.csv";
    const std::string metrics = readFile(metricsPath);
    const std::string header = metrics.substr(0, metrics.find('\n') + 1);
    const std::string firstRow = metrics.substr(0, metrics.find('\n', header.size()) + 1);
    // Each with what the sweep says of it. A line longer than any row the
    // renderer writes is refused as it is read, so that a file of one huge
    // line costs no more memory than a row: here a row that would otherwise
    // read as a finite number, and a file that is one line without an end.
    const std::string longZeros = "4,1,0,1,0.5," + std::string(2000, '0') + "1\n";
    const struct {
        std::string text;
        const char* why;
        const char* says;
    } damaged[] = {
        {firstRow + "4,1,0,1,nan,1\n", "nan", "row 2 holds 'nan', not a finite number"},
        {firstRow + "4,1,0,1,-inf,1\n", "-inf", "row 2 holds '-inf'"},
        {firstRow + "4,1,0,1,0.5x,1\n", "junk", "row 2 holds '0.5x'"},
        {firstRow + "4,1,0,1,,1\n", "empty", "row 2 holds ''"},
        {firstRow + "4,1,0,1\n", "short", "row 2 is malformed"},
        {firstRow + "0,1,0,1,0.5,1\n", "step again", "row 2 has step 0 after 0"},
        {header, "no rows", "has no rows"},
        {firstRow + longZeros, "long row", "row 2 is longer than 1024 bytes"},
        {std::string(5000, '7'), "one long line", "header is longer than 1024 bytes"},
    };
    for (const auto& c : damaged) {
        writeFile(metricsPath, c.text);
        const RunResult collected = runRender(sweep(out, {"--collect"}), within(20));
        EXPECT_EQ(collected.status, 1) << c.why << "\n" << collected.err;
        EXPECT_NE(collected.err.find("vf=1_sigma=2: its metrics.csv " + std::string(c.says)), std::string::npos)
            << c.why << "\n" << collected.err;
        const auto table = csvTable(readFile(out + "/summary.csv"));
        ASSERT_EQ(table.size(), 5u);
        EXPECT_EQ(table[2].back(), "bad metrics") << c.why;
        EXPECT_EQ(table[2][3], "") << c.why;  // no final l1 taken from it
    }
    writeFile(metricsPath, metrics);

    // Files that never end or never open: refused at once, each a failed run.
    fs::remove(out + "/vf=30_sigma=1/density.npy");
    fs::create_symlink("/dev/zero", out + "/vf=30_sigma=1/density.npy");
    fs::remove(out + "/vf=30_sigma=2/metrics.csv");
    ASSERT_EQ(::mkfifo((out + "/vf=30_sigma=2/metrics.csv").c_str(), 0600), 0);
    const RunResult held = runRender(sweep(out, {"--collect"}), within(20));
    EXPECT_EQ(held.status, 1) << held.err;
    const auto table = csvTable(readFile(out + "/summary.csv"));
    ASSERT_EQ(table.size(), 5u);
    EXPECT_EQ(table[1].back(), "0");
    EXPECT_EQ(table[3].back(), "unreadable");
    EXPECT_EQ(table[4].back(), "bad metrics");
}

// The array script is an output like any other: written over an input or over
// another output of the sweep it would spoil it, so it is refused before
// anything is written.
TEST_F(Sweep, TheSlurmScriptReplacesNoInputAndNoOutputOfTheSweep) {
    // The program a sweep runs is itself: a copy, so that a script written
    // over it spoils nothing but this test.
    const std::string program = dir / "nebrix-render";
    fs::copy_file(NEBRIX_RENDER_PATH, program);
    const std::string out = dir / "sw";
    // An earlier sweep, finished, whose files the script could be written over.
    const RunResult earlier = test::runProgram(program, sweep(out, {"--quiet"}), within(120));
    ASSERT_EQ(earlier.status, 0) << earlier.err;
    fs::create_symlink(dir / "scene.toml", dir / "scene-link.toml");
    const struct {
        std::string path;
        const char* message;
    } cases[] = {
        {dir / "scene.toml", "the scene file"},
        {dir / "scene-link.toml", "the scene file"},
        {dir / "disc.png", "the source picture"},
        {dir / "ring.png", "the target picture"},
        {program, "this program"},
        {out, "is a folder"},
        {out + "/summary.csv", "the sweep's summary"},
        {out + "/montage.png", "the sweep's montage"},
        {out + "/slurm-7_1.log", "a task's log"},
        {out + "/vf=1_sigma=2", "is a folder"},
        {out + "/vf=1_sigma=2/metrics.csv", "the folder of the run vf=1_sigma=2"},
        {out + "/vf=30_sigma=1/run.csv", "the folder of the run vf=30_sigma=1"},
        {out + "/vf=30_sigma=2/frames/frame_000000.png", "the folder of the run vf=30_sigma=2"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        const bool wasFile = fs::is_regular_file(c.path, ec);
        const std::string before = wasFile ? readFile(c.path) : "";
        const RunResult r = test::runProgram(program, sweep(out, {"--overwrite", "--slurm", c.path}));
        EXPECT_EQ(r.status, 2) << c.path << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.path << "\n" << r.err;
        EXPECT_EQ(fs::is_regular_file(c.path, ec), wasFile) << c.path;
        if (wasFile) {
            EXPECT_EQ(readFile(c.path), before) << c.path;
        }
    }
    // The runs' files are still the earlier sweep's.
    const RunResult collected = test::runProgram(program, sweep(out, {"--collect"}), within(60));
    EXPECT_EQ(collected.status, 0) << collected.err;
    // A script beside the runs, in a folder the sweep makes, is still written.
    const RunResult beside = test::runProgram(program, sweep(dir / "new", {"--slurm", dir / "new/sweep.sbatch"}));
    EXPECT_EQ(beside.status, 0) << beside.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "new/sweep.sbatch"));
}

// An --out whose name no #SBATCH line can hold as it is: refused by the
// character, before the script or the folder is written.
TEST_F(Sweep, AnOutFolderTheScriptCannotNameIsRefused) {
    const struct {
        std::string name;
        const char* message;
    } cases[] = {
        {"x\ntouch PWNED\n#", "a newline"},
        {"x\ty", "a tab"},
        {"x\\y", "a backslash"},
    };
    for (const auto& c : cases) {
        const RunResult r = runRender(sweep(dir / c.name, {"--slurm", dir / "s.sbatch"}));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir / "s.sbatch"));
        EXPECT_FALSE(fs::exists(dir / c.name));
    }
    // The same names are fine for a sweep run here, which writes no script.
    const RunResult printed = runRender(sweep(dir / cases[0].name, {"--print-commands"}));
    EXPECT_EQ(printed.status, 0) << printed.err;
}

// --task 0 names no run: refused, as the array script's task 0 is, instead of
// running the whole sweep.
TEST_F(Sweep, TaskZeroOfTheArrayRunsNothing) {
    const std::string out = dir / "sw";
    const RunResult written = runRender(sweep(out, {"--slurm", dir / "s.sbatch"}));
    ASSERT_EQ(written.status, 0) << written.err;
    test::RunOptions options = within(120);
    options.env["SLURM_ARRAY_TASK_ID"] = "0";
    const RunResult zero = test::runProgram("/bin/sh", {dir / "s.sbatch"}, options);
    EXPECT_EQ(zero.status, 2) << zero.out << zero.err;
    EXPECT_NE(zero.err.find("--task must be 1 to 4"), std::string::npos) << zero.err;
    for (const std::string& folder : kFolders) EXPECT_FALSE(fs::exists(out + "/" + folder)) << folder;
    EXPECT_FALSE(fs::exists(out + "/summary.csv"));
    // Task 2 runs the second run alone.
    options.env["SLURM_ARRAY_TASK_ID"] = "2";
    const RunResult two = test::runProgram("/bin/sh", {dir / "s.sbatch"}, options);
    EXPECT_EQ(two.status, 0) << two.out << two.err;
    for (const std::string& folder : kFolders)
        EXPECT_EQ(fs::exists(out + "/" + folder + "/density.npy"), folder == "vf=1_sigma=2") << folder;
}

// The cores a task asks for are the threads its run takes, as the run reads
// them: the command line's or the scene file's own. A count the renderer
// would not take (not decimal) stops the sweep before anything is written.
TEST_F(Sweep, TheScriptAsksForTheThreadsTheRunsTake) {
    writeScene("threaded.toml", 12);
    std::string text = readFile(dir / "threaded.toml");
    text.insert(text.find("[solver]\n") + 9, "threads = 3\n");
    writeFile(dir / "threaded.toml", text);
    const struct {
        std::string scene;
        Args options;
        const char* cpus;
    } cases[] = {
        {"scene.toml", {}, "1"},
        {"scene.toml", {"--threads", "2"}, "2"},
        {"scene.toml", {"--threads", "0x10"}, nullptr},
        {"scene.toml", {"--threads=0x10"}, nullptr},
        {"scene.toml", {"--threads", "010"}, nullptr},
        {"threaded.toml", {}, "3"},
        {"threaded.toml", {"--threads", "5"}, "5"},
    };
    for (const auto& c : cases) {
        Args args = {"sweep", dir / c.scene, "--vary", "vf=1,2", "--out", dir / "sw", "--slurm", dir / "s.sbatch", "--"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::filesystem::remove(dir / "s.sbatch");
        const RunResult r = runRender(args);
        if (c.cpus == nullptr) {
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find("decimal"), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "s.sbatch"));
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string script = readFile(dir / "s.sbatch");
        EXPECT_NE(script.find("\n#SBATCH --cpus-per-task=" + std::string(c.cpus) + "\n"), std::string::npos)
            << c.scene << " " << (c.options.empty() ? "" : c.options.back()) << "\n" << script;
    }
}

// The plan of a sweep, without running it.
TEST(SweepPlan, CombinationsInNestedLoopOrderWithTheirCommands) {
    std::vector<SweepAxis> axes;
    ASSERT_EQ(parseSweepAxes({"N=16,32", "dt=1e-3", "sigma=1,2,3"}, axes), std::nullopt);
    const auto runs = sweepRuns(axes);
    std::vector<std::string> names;
    for (const auto& run : runs) names.push_back(run.folderName);
    EXPECT_EQ(names, (Args{"N=16_dt=1e-3_sigma=1", "N=16_dt=1e-3_sigma=2", "N=16_dt=1e-3_sigma=3",
                           "N=32_dt=1e-3_sigma=1", "N=32_dt=1e-3_sigma=2", "N=32_dt=1e-3_sigma=3"}));
    EXPECT_EQ(montageColumns(axes, runs.size()), 3);
    std::vector<SweepAxis> single;
    ASSERT_EQ(parseSweepAxes({"vf=1,2,3,4,5"}, single), std::nullopt);
    EXPECT_EQ(montageColumns(single, 5), 3);
    std::vector<SweepAxis> trailing;  // a fixed value after the varied ones changes nothing
    ASSERT_EQ(parseSweepAxes({"vf=1,2,3", "vg=0,1", "steps=300"}, trailing), std::nullopt);
    EXPECT_EQ(montageColumns(trailing, 6), 2);

    const SweepRunFiles files = sweepRunFiles("/o", runs[4]);
    EXPECT_EQ(files.metrics, "/o/N=32_dt=1e-3_sigma=2/metrics.csv");
    EXPECT_EQ(sweepRunArguments("/s.toml", runs[4], axes, files, {}),
              (Args{"--config", "/s.toml", "--quiet", "--N", "32", "--dt", "1e-3", "--sigma", "2", "--metrics",
                    "/o/N=32_dt=1e-3_sigma=2/metrics.csv", "--save-scene", "/o/N=32_dt=1e-3_sigma=2/scene.toml",
                    "--dump-density", "/o/N=32_dt=1e-3_sigma=2/density.npy"}));
}

}  // namespace
}  // namespace nebrix::cli
