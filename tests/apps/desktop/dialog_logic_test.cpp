/*
 * Drives the dialog's logic through a fake window and a fake display. A test types into
 * window.text, queues chooser answers in window.answers, calls a handler such as OnGo, and then
 * checks the boxes, messages, events and recorded starts. UpdateData is the hinge between the two
 * sides: true moves the boxes into the members, false writes the members into the boxes, so a
 * member set directly by a test is not visible in its box until something writes it back. Images
 * and configurations are real files in a folder that belongs to one test.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "fake_dialog_window.hpp"
#include "nebrix/dialog/nebrix_dialog.hpp"
#include "nebrix/scene/scene_source.hpp"
#include "test_files.hpp"

namespace nebrix {
namespace {

using testing::FakeDisplay;
using testing::FakeWindow;
using testing::kAllControls;
namespace fs = std::filesystem;

// Compared as a whole with enabledControls(), so the order of the entries counts, not only which
// ones are there. STOP is the one control missing.
const std::vector<ControlId> kIdleEnabled = {
    IDC_SOURCE, IDC_TARGET, IDC_VF, IDC_VD, IDC_VG, IDC_SIGMA, IDC_DT, IDC_LOAD_CONFIG,
    IDC_SAVE_CONFIG, IDC_N, IDC_BROWSE_SOURCE, IDC_BROWSE_TARGET, IDC_GO};
// While a run is on only STOP can be used, which keeps a second GO and any edit of the boxes out
// until the run ends.
const std::vector<ControlId> kRunningEnabled = {IDC_STOP};

class DialogTest : public ::testing::Test {
protected:
    DialogTest() : display(window), dialog(window, display) {
        // The process id and the test name together keep tests apart when several processes run at
        // the same time.
        dir = fs::temp_directory_path() /
              ("nebrix-dialog-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left behind;
        // SaveCancelledWritesNothing relies on an empty folder.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Brings the dialog to its opening state, with zeros in the number boxes and STOP
        // disabled, before the test body starts.
        dialog.OnInitDialog();
        // Drops the events of the start-up, so events[0] or events.front() is the first thing the
        // test itself caused.
        window.events.clear();
    }
    ~DialogTest() override { fs::remove_all(dir); }

    std::string file(const std::string& name, const std::string& bytes) {
        const auto path = (dir / name).string();
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the path is returned. Binary mode keeps line ends as given, and an existing
        // file of that name is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string image(const std::string& name, std::size_t size, char value = 'x') {
        return file(name, std::string(size, value));
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Fills the boxes as a user would type them.
    void type(std::map<ControlId, std::string> boxes) {
        // Touches only the window: the members keep their old values until a handler reads the
        // boxes, and boxes not named keep their text.
        for (auto& [id, value] : boxes) window.text[id] = value;
    }
    // Gives GO everything it needs: two files of exactly N * N bytes, the source filled with 10
    // and the target with 20, so a mix-up of the two would show.
    void typeValidRun(int N = 4) {
        type({{IDC_SOURCE, image("source.raw", static_cast<std::size_t>(N * N), 10)},
              {IDC_TARGET, image("target.raw", static_cast<std::size_t>(N * N), 20)},
              {IDC_VF, "3"}, {IDC_VD, "0.8"}, {IDC_VG, "0"}, {IDC_SIGMA, "1.5"},
              {IDC_DT, "0.001"}, {IDC_N, std::to_string(N)}});
    }
    std::vector<std::string> messageTexts() const {
        std::vector<std::string> texts;
        for (const auto& m : window.messages) texts.push_back(m.text);
        return texts;
    }

    fs::path dir;
    // window, display and dialog must stay in this order: display is built on window, and dialog
    // on both.
    FakeWindow window;
    FakeDisplay display;
    CNebrixDlg dialog;
};

TEST_F(DialogTest, NewDialogShowsZerosEmptyPathsAndStopDisabled) {
    for (ControlId id : {IDC_VF, IDC_VD, IDC_VG, IDC_SIGMA, IDC_DT, IDC_N})
        EXPECT_EQ(window.text[id], "0") << id;
    EXPECT_EQ(window.text[IDC_SOURCE], "");
    EXPECT_EQ(window.text[IDC_TARGET], "");
    EXPECT_EQ(window.enabledControls(), kIdleEnabled);
}

// A box is read like a C number: leading blanks are skipped, the longest valid start is taken and
// the rest is ignored, so 12abc gives 12. Hexadecimal floats count too (0x1p-2 is 1 * 2^-2 =
// 0.25), the integer box stops 3.9 at the point and gives 3, and 1e999 is accepted as infinity.
TEST_F(DialogTest, ReadingTakesTheLeadingNumberOfEachBox) {
    struct Case {
        ControlId box;
        const char* text;
        double expected;
    } cases[] = {
        {IDC_VF, "12abc", 12.0}, {IDC_VD, "1e-3", 0.001},   {IDC_VG, "  \t0.5", 0.5},
        {IDC_SIGMA, "+2.", 2.0}, {IDC_DT, "0x1p-2", 0.25},  {IDC_DT, "-0.001", -0.001},
        {IDC_N, "12abc", 12},    {IDC_N, " -7 ", -7},       {IDC_N, "3.9", 3},
        {IDC_SIGMA, "1e999", HUGE_VAL},
    };
    for (const auto& c : cases) {
        // Fills all the boxes from the members first, so the one box under test is the only
        // unusual text in the exchange.
        dialog.UpdateData(false);
        window.text[c.box] = c.text;
        ASSERT_TRUE(dialog.UpdateData(true)) << c.text;
        const double got = c.box == IDC_VF      ? dialog.m_vf
                           : c.box == IDC_VD    ? dialog.m_vd
                           : c.box == IDC_VG    ? dialog.m_vg
                           : c.box == IDC_SIGMA ? dialog.m_sigma
                           : c.box == IDC_DT    ? dialog.m_dt
                                                : dialog.m_N;
        EXPECT_EQ(got, c.expected) << c.text;
        // Back to zero, so that the value of this case does not show up in the boxes of the next
        // one.
        dialog.m_vf = dialog.m_vd = dialog.m_vg = dialog.m_sigma = dialog.m_dt = 0.0;
        dialog.m_N = 0;
    }
    EXPECT_TRUE(window.messages.empty());
    // Checked outside the table because nan is not equal to itself and EXPECT_EQ would fail on it.
    window.text[IDC_SIGMA] = "nan";
    ASSERT_TRUE(dialog.UpdateData(true));
    EXPECT_TRUE(std::isnan(dialog.m_sigma));
}

// A box without a number stops the exchange there: the members before it
// take their new values, it and the ones after it keep theirs.
TEST_F(DialogTest, RejectedBoxStopsTheExchangeWithItsMessageAndFocus) {
    const ControlId order[] = {IDC_VF, IDC_VD, IDC_VG, IDC_SIGMA, IDC_DT, IDC_N};
    for (const char* bad : {"abc", "", "   ", "-", "e5", "99999999999"}) {
        for (std::size_t k = 0; k < std::size(order); ++k) {
            // 99999999999 is a fine floating-point number but does not fit a 32-bit integer (at
            // most 2147483647), so only the N box rejects it.
            if (std::string(bad) == "99999999999" && order[k] != IDC_N) continue;
            window.messages.clear();
            window.focused.reset();
            // -1 marks a member the exchange did not reach, since the good boxes hold 1 to 6.
            dialog.m_vf = dialog.m_vd = dialog.m_vg = dialog.m_sigma = dialog.m_dt = -1.0;
            dialog.m_N = -1;
            type({{IDC_SOURCE, "s"}, {IDC_TARGET, "t"}, {IDC_VF, "1"}, {IDC_VD, "2"},
                  {IDC_VG, "3"}, {IDC_SIGMA, "4"}, {IDC_DT, "5"}, {IDC_N, "6"}});
            window.text[order[k]] = bad;

            EXPECT_FALSE(dialog.UpdateData(true));
            ASSERT_EQ(window.messages.size(), 1u);
            EXPECT_EQ(window.messages[0].text,
                      order[k] == IDC_N ? "Please enter an integer." : "Please enter a number.");
            EXPECT_EQ(window.messages[0].title, "Nebrix");
            EXPECT_EQ(window.messages[0].icon, MessageIcon::Warning);
            EXPECT_EQ(window.focused, order[k]);
            // The paths are exchanged ahead of the numbers, so they arrive whichever number box is
            // bad.
            EXPECT_EQ(dialog.m_sourcePath, "s");
            EXPECT_EQ(dialog.m_targetPath, "t");
            const double members[] = {dialog.m_vf, dialog.m_vd, dialog.m_vg, dialog.m_sigma,
                                      dialog.m_dt, static_cast<double>(dialog.m_N)};
            // Member m should hold m + 1 when its box comes before the bad one. With the bad text
            // in vg, k = 2: vf is 1, vd is 2, and vg, sigma, dt and N are still -1.
            for (std::size_t m = 0; m < std::size(order); ++m)
                EXPECT_EQ(members[m], m < k ? static_cast<double>(m + 1) : -1.0)
                    << "bad '" << bad << "' in box " << order[k] << ", member " << m;
        }
    }
}

// Fifteen significant digits hide the rounding noise of binary fractions: 0.1 + 0.2 is stored as
// 0.30000000000000004 and shown as 0.3. Exponents have at least two digits, so 1e-5 comes out as
// 1e-05.
TEST_F(DialogTest, WritingUsesFifteenDigitsAndPlainIntegers) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.0, "0"},          {0.25, "0.25"},      {0.001, "0.001"},
                 {0.1 + 0.2, "0.3"},  {1.0 / 3, "0.333333333333333"},
                 {1e-5, "1e-05"},     {123456789012345678.0, "1.23456789012346e+17"},
                 {-2.5, "-2.5"},      {HUGE_VAL, "inf"}};
    for (const auto& c : cases) {
        dialog.m_dt = c.value;
        // The smallest 32-bit integer, written as a difference because 2147483648 by itself does
        // not fit an int.
        dialog.m_N = -2147483647 - 1;
        dialog.UpdateData(false);
        EXPECT_EQ(window.text[IDC_DT], c.text);
        EXPECT_EQ(window.text[IDC_N], "-2147483648");
    }
}

TEST_F(DialogTest, GoRefusesBadInputWithAnErrorAndStaysIdle) {
    const std::string source = image("source.raw", 16);
    const std::string target = image("target.raw", 16);
    // One byte less than the 4 * 4 = 16 that N = 4 needs.
    const std::string shortImage = image("short.raw", 15);
    // The rows also fix the order of the checks. A negative dt is reported although the source box
    // is empty, so signs come before files; the source is reported before the target; and N =
    // 100000 with images of 16 bytes gives the grid limit, not a byte count. The sign check has no
    // tolerance, as -1e-300 shows, and nan gets a message of its own.
    struct Case {
        std::map<ControlId, std::string> boxes;
        std::string message;
    } cases[] = {
        {{}, "Cannot open source image."},  // the new dialog's values
        {{{IDC_DT, "-0.001"}}, "All parameters must be nonnegative."},
        {{{IDC_VF, "-1"}, {IDC_SOURCE, source}}, "All parameters must be nonnegative."},
        {{{IDC_N, "-1"}}, "All parameters must be nonnegative."},
        {{{IDC_SIGMA, "-1e-300"}}, "All parameters must be nonnegative."},
        {{{IDC_SOURCE, (dir / "missing.raw").string()}, {IDC_TARGET, "also-missing"}},
         "Cannot open source image."},
        {{{IDC_SOURCE, dir.string()}, {IDC_TARGET, target}}, "Cannot open source image."},
        {{{IDC_SOURCE, source}, {IDC_TARGET, ""}}, "Cannot open target image."},
        {{{IDC_SOURCE, source}, {IDC_TARGET, (dir / "missing.raw").string()}},
         "Cannot open target image."},
        {{{IDC_SOURCE, shortImage}, {IDC_TARGET, target}, {IDC_N, "4"}},
         "The source image holds 15 bytes, but N = 4 needs 16 (N*N)."},
        {{{IDC_SOURCE, source}, {IDC_TARGET, shortImage}, {IDC_N, "4"}},
         "The target image holds 15 bytes, but N = 4 needs 16 (N*N)."},
        {{{IDC_SOURCE, source}, {IDC_TARGET, target}, {IDC_N, "100000"}},
         "N = 100000 is too large: the largest grid is N = 8192."},
        {{{IDC_SOURCE, source}, {IDC_TARGET, target}, {IDC_SIGMA, "nan"}},
         "sigma must be a number."},
        {{{IDC_SOURCE, source}, {IDC_TARGET, target}, {IDC_SIGMA, "inf"}},
         "sigma is too large: the blur may reach at most 16777216 cells (sigma below 5592405)."},
    };
    for (const auto& c : cases) {
        // Back to the new dialog's values, then the case's typing.
        dialog.m_vf = dialog.m_vd = dialog.m_vg = dialog.m_sigma = dialog.m_dt = 0.0;
        dialog.m_N = 0;
        dialog.m_sourcePath.clear();
        dialog.m_targetPath.clear();
        dialog.UpdateData(false);
        type(c.boxes);
        window.messages.clear();

        dialog.OnGo();
        ASSERT_EQ(window.messages.size(), 1u) << c.message;
        EXPECT_EQ(window.messages[0].text, c.message);
        EXPECT_EQ(window.messages[0].title, "Error");
        EXPECT_EQ(window.messages[0].icon, MessageIcon::Error);
        // A refused GO must leave the controls as they were, so the user can correct the box and
        // press GO again.
        EXPECT_EQ(window.enabledControls(), kIdleEnabled) << c.message;
        EXPECT_TRUE(display.runs.empty()) << c.message;
    }
}

// The sign check refuses only values below zero. N = 0 needs 0 * 0 = 0 bytes, so even empty image
// files are long enough and the run is started.
TEST_F(DialogTest, ZeroPassesTheCheckInEveryBox) {
    type({{IDC_SOURCE, image("s.raw", 0)}, {IDC_TARGET, image("t.raw", 0)}});
    dialog.OnGo();
    EXPECT_TRUE(window.messages.empty());
    ASSERT_EQ(display.runs.size(), 1u);
    EXPECT_EQ(display.runs[0].N, 0);
}

// A rejected box does not end GO. The user sees the message about N, m_N keeps 3, and the work
// goes on until the empty source path stops it with a second message.
TEST_F(DialogTest, RejectedBoxAtGoGoesOnWithThePreviousMember) {
    type({{IDC_N, "abc"}});
    dialog.m_N = 3;
    dialog.OnGo();
    EXPECT_EQ(messageTexts(),
              (std::vector<std::string>{"Please enter an integer.", "Cannot open source image."}));
    EXPECT_EQ(dialog.m_N, 3);
}

TEST_F(DialogTest, GoSwitchesTheControlsThenStartsWithTheMembersInOrder) {
    typeValidRun(4);
    // Bytes that are easily damaged: zero, values above 127 that a signed char would make
    // negative, and CR, LF and 0x1a, which a text-mode read may alter. The length 8 is given
    // because the string starts with a zero byte; eight letters then fill it up to 16.
    window.text[IDC_SOURCE] = file("source.raw", std::string("\x00\x7f\x80\xff\r\n\x1a ", 8) + "abcdefgh");
    window.text[IDC_VG] = "0.25";
    dialog.OnGo();

    EXPECT_TRUE(window.messages.empty());
    ASSERT_EQ(display.runs.size(), 1u);
    const auto& run = display.runs[0];
    // The fake display notes the enabled controls at the moment of the start, which proves that
    // the switch to STOP comes before the start and not after it.
    EXPECT_EQ(run.enabledAtStart, kRunningEnabled);
    EXPECT_EQ(run.N, 4);
    EXPECT_EQ(run.vf, 3.0);
    EXPECT_EQ(run.vd, 0.8);
    EXPECT_EQ(run.vg, 0.25);
    EXPECT_EQ(run.sigma, 1.5);
    EXPECT_EQ(run.dt, 0.001);
    ASSERT_EQ(run.source.size(), 16u);
    // Expects 0x80 as 128 and 0xff as 255, so the bytes are taken as unsigned.
    EXPECT_EQ((RawImage(run.source.begin(), run.source.begin() + 8)),
              (RawImage{0, 127, 128, 255, 13, 10, 26, 32}));
    EXPECT_EQ(run.target, RawImage(16, 20.0));
    EXPECT_EQ(window.enabledControls(), kRunningEnabled);
    EXPECT_TRUE(dialog.isRunning());

    dialog.OnStop();
    EXPECT_EQ(display.stops, 1);
    EXPECT_EQ(window.enabledControls(), kIdleEnabled);

    // A second GO reads the images afresh.
    file("target.raw", std::string(16, 'z'));
    dialog.OnGo();
    ASSERT_EQ(display.runs.size(), 2u);
    EXPECT_EQ(display.runs[1].target, RawImage(16, 'z'));
}

// The size check sets a lower limit only. With N = 4, 16 bytes are needed, and all 1000 bytes of
// the longer file are handed to the display uncut.
TEST_F(DialogTest, ImagesLongerThanNeededAreAccepted) {
    typeValidRun(4);
    window.text[IDC_TARGET] = image("long.raw", 1000);
    dialog.OnGo();
    ASSERT_EQ(display.runs.size(), 1u);
    EXPECT_EQ(display.runs[0].target.size(), 1000u);
}

// The controls are switched before the display is started, so an exception from the start has to
// switch them back, or the user would be left with nothing but STOP for a run that does not exist.
// A bad_alloc becomes a sentence that names N; the other exceptions show their own text.
TEST_F(DialogTest, FailedStartSwitchesBackAndSaysWhy) {
    struct Case {
        // A plain function pointer is enough because the lambdas below capture nothing.
        void (*fail)();
        std::string message;
    } cases[] = {
        {[] { throw std::bad_alloc(); }, "Not enough memory for a simulation with N = 4."},
        {[] { throw std::invalid_argument("sigma must be a number."); }, "sigma must be a number."},
        {[] { throw std::runtime_error("Cannot open the animation window: no X display."); },
         "Cannot open the animation window: no X display."},
    };
    typeValidRun(4);
    for (const auto& c : cases) {
        window.messages.clear();
        display.failWith = c.fail;
        dialog.OnGo();
        ASSERT_EQ(window.messages.size(), 1u);
        EXPECT_EQ(window.messages[0].text, c.message);
        EXPECT_EQ(window.messages[0].title, "Error");
        EXPECT_EQ(window.enabledControls(), kIdleEnabled);
        EXPECT_FALSE(dialog.isRunning());
        // The failed start was still recorded with only STOP enabled, so the idle state seen above
        // comes from switching back and not from never having switched.
        EXPECT_EQ(display.runs.back().enabledAtStart, kRunningEnabled);
    }
}

TEST_F(DialogTest, BrowseCancelledChangesNothing) {
    window.text[IDC_VD] = "edited";
    window.text[IDC_SOURCE] = "typed";
    // Both handlers have the same signature, so one loop can call them through a pointer to
    // member. No answer is queued, which the fake window treats as a cancelled chooser.
    for (auto handler : {&CNebrixDlg::OnBrowseSource, &CNebrixDlg::OnBrowseTarget}) {
        (dialog.*handler)();
        EXPECT_EQ(window.text[IDC_VD], "edited");
        EXPECT_EQ(window.text[IDC_SOURCE], "typed");
        // The box holds "typed" but the member is still empty: after a cancel the boxes are not
        // even read.
        EXPECT_EQ(dialog.m_sourcePath, "");
        EXPECT_TRUE(window.messages.empty());
    }
    ASSERT_EQ(window.choosers.size(), 2u);
    for (const auto& settings : window.choosers) {
        EXPECT_EQ(settings.filter, "Raw Image Files (*.raw)|*.raw|All Files (*.*)|*.*||");
        EXPECT_EQ(settings.defaultExtension, "raw");
        EXPECT_EQ(settings.initialName, "*.raw");
        EXPECT_EQ(settings.flags, 0x1004u);
    }
}

// After a file is chosen, the handler reads the boxes, sets its own path and writes them back.
// That is why 1e-3 turns into 0.001 while the typed target survives.
TEST_F(DialogTest, BrowseSetsItsPathAndRewritesEveryBox) {
    // Answers are used up in order, one for each chooser that opens.
    window.answers = {"/data/ring.raw", "/data/star.raw"};
    window.text[IDC_VF] = "1e-3";
    window.text[IDC_TARGET] = "typed target";
    dialog.OnBrowseSource();
    EXPECT_EQ(window.text[IDC_SOURCE], "/data/ring.raw");
    EXPECT_EQ(window.text[IDC_TARGET], "typed target");
    EXPECT_EQ(window.text[IDC_VF], "0.001");
    dialog.OnBrowseTarget();
    EXPECT_EQ(window.text[IDC_SOURCE], "/data/ring.raw");
    EXPECT_EQ(window.text[IDC_TARGET], "/data/star.raw");
    EXPECT_EQ(window.events.front(), "chooser open");
}

// The chooser comes first; the exchange after it rejects vd, and the rewrite
// shows vd and every later box from the members again.
TEST_F(DialogTest, BrowseWithABadBoxRestoresThatBoxAndTheLaterOnes) {
    dialog.m_vd = 0.5;
    dialog.m_dt = 0.25;
    dialog.m_N = 9;
    window.answers = {"/data/a.raw"};
    type({{IDC_VF, "1e-3"}, {IDC_VD, "x"}, {IDC_VG, "7"}, {IDC_DT, "8"}, {IDC_N, "10"}});
    dialog.OnBrowseSource();
    EXPECT_EQ(window.events[0], "chooser open");
    EXPECT_EQ(window.events[1], "message Please enter a number.");
    // vf comes before the bad box, so its 1e-3 was read and returns as 0.001. The exchange stopped
    // at vd, so the typed 7, 8 and 10 are lost and the members 0, 0.25 and 9 return.
    EXPECT_EQ(window.text[IDC_VF], "0.001");
    EXPECT_EQ(window.text[IDC_VD], "0.5");
    EXPECT_EQ(window.text[IDC_VG], "0");
    EXPECT_EQ(window.text[IDC_DT], "0.25");
    EXPECT_EQ(window.text[IDC_N], "9");
    EXPECT_EQ(window.text[IDC_SOURCE], "/data/a.raw");
}

TEST_F(DialogTest, SaveReadsTheBoxesFirstAndWritesTheFile) {
    typeValidRun(4);
    type({{IDC_SOURCE, "C:\\img\\a.raw"}, {IDC_TARGET, "images/b.raw"}, {IDC_DT, "0.0123456789"}});
    const std::string path = (dir / "scene.cfg").string();
    window.answers = {path};
    dialog.OnSaveConfiguration();
    // One value to a line: N, vf, vd, vg, sigma, dt, source, target. The numbers carry six
    // significant digits, so 0.0123456789 is saved as 0.0123457. Paths are written as typed, and
    // saving does not require the images to exist.
    EXPECT_EQ(read(path), "4\n3\n0.8\n0\n1.5\n0.0123457\nC:\\img\\a.raw\nimages/b.raw\n");
    ASSERT_EQ(window.choosers.size(), 1u);
    EXPECT_EQ(window.choosers[0].filter, "Config Files (*.cfg)|*.cfg|All Files (*.*)|*.*||");
    EXPECT_EQ(window.choosers[0].defaultExtension, "cfg");
    EXPECT_EQ(window.choosers[0].initialName, "*.cfg");
    EXPECT_EQ(window.choosers[0].flags, 6u);
    // The chooser is the last event, so no message followed the write.
    EXPECT_EQ(window.events.back(), "chooser save");
}

// Here the boxes are read before the chooser opens, unlike Browse, so the complaint is the first
// event. The save then goes on with what the members hold.
TEST_F(DialogTest, SaveWithABadBoxGoesOnWithThePreviousMembers) {
    dialog.m_sigma = 2;
    dialog.m_dt = 0.5;
    dialog.m_N = 8;
    type({{IDC_VF, "1"}, {IDC_SIGMA, "oops"}, {IDC_DT, "9"}, {IDC_N, "9"}});
    const std::string path = (dir / "scene.cfg").string();
    window.answers = {path};
    dialog.OnSaveConfiguration();
    EXPECT_EQ(window.events[0], "message Please enter a number.");
    // vf was read as 1 before sigma stopped the exchange; sigma 2, dt 0.5 and N 8 are the old
    // members, and the typed 9s are ignored. The two empty lines at the end are the empty paths.
    EXPECT_EQ(read(path), "8\n1\n0\n0\n2\n0.5\n\n\n");
}

TEST_F(DialogTest, SaveCancelledWritesNothing) {
    window.text[IDC_N] = "5";
    dialog.OnSaveConfiguration();
    // Reading the boxes happens before the chooser, so the member changes to 5 even though the
    // save is cancelled.
    EXPECT_EQ(dialog.m_N, 5);
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST_F(DialogTest, FailedSaveSaysSoAndKeepsTheOldFile) {
    const std::string old = file("old.cfg", "1\n2\n3\n4\n5\n6\na\nb\n");
    // The folder itself is in the way: nothing can be renamed onto it.
    fs::create_directories(dir / "folder.cfg");
    // Two ways to fail: the parent folder does not exist, and the name is already taken by a
    // folder.
    window.answers = {(dir / "missing" / "x.cfg").string(), (dir / "folder.cfg").string()};
    dialog.OnSaveConfiguration();
    dialog.OnSaveConfiguration();
    ASSERT_EQ(window.messages.size(), 2u);
    for (const auto& m : window.messages) {
        EXPECT_EQ(m.text, "Cannot save configuration.");
        EXPECT_EQ(m.title, "Error");
        EXPECT_EQ(m.icon, MessageIcon::Error);
    }
    EXPECT_EQ(read(old), "1\n2\n3\n4\n5\n6\na\nb\n");
    EXPECT_TRUE(fs::is_directory(dir / "folder.cfg"));
}

// The file is read as words separated by white space, in the order the save writes them, up to the
// first that does not fit. Numbers not reached keep their old values, but paths not reached become
// empty, although the members held "old source" and "old target". Negative numbers load without
// complaint, since the sign check belongs to GO.
TEST_F(DialogTest, LoadTakesWhatTheFileHoldsAndRewritesTheBoxes) {
    struct Case {
        std::string content;
        std::vector<std::string> boxes;  // source, target, vf, vd, vg, sigma, dt, N
    } cases[] = {
        {"64\n1\n0.5\n0.1\n1.5\n0.001\nC:\\img\\a.raw\nC:\\img\\b.raw\n",
         {"C:\\img\\a.raw", "C:\\img\\b.raw", "1", "0.5", "0.1", "1.5", "0.001", "64"}},
        {"64\n1\n0.5\n0.1\n1.5\n1e-005\n", {"", "", "1", "0.5", "0.1", "1.5", "1e-05", "64"}},
        // A malformed third number: N and vf from the file, the rest kept.
        {"5\n6\nabc\n7\n", {"", "", "6", "2", "3", "4", "5", "5"}},
        {"", {"", "", "1", "2", "3", "4", "5", "9"}},
        {"\n\n  \n", {"", "", "1", "2", "3", "4", "5", "9"}},
        // A path with a blank falls apart; an empty source line is skipped.
        {"1\n1\n1\n1\n1\n1\nC:\\my images\\a.raw\nt.raw\n",
         {"C:\\my", "images\\a.raw", "1", "1", "1", "1", "1", "1"}},
        {"1\n1\n1\n1\n1\n1\n\nt.raw\n", {"t.raw", "", "1", "1", "1", "1", "1", "1"}},
        {"1\r\n2\r\n3\r\n4\r\n5\r\n6\r\na\r\nb\r\nextra words\n",
         {"a", "b", "2", "3", "4", "5", "6", "1"}},
        {"-3\n-1\n0\n0\n0\n0\n", {"", "", "-1", "0", "0", "0", "0", "-3"}},
        {"99999999999\n1\n", {"", "", "1", "2", "3", "4", "5", "9"}},
    };
    // The order of the expected boxes, which puts the paths first, while in the file they come
    // last.
    const ControlId order[] = {IDC_SOURCE, IDC_TARGET, IDC_VF, IDC_VD,
                               IDC_VG,     IDC_SIGMA,  IDC_DT, IDC_N};
    for (const auto& c : cases) {
        // Distinct old values, so each box shows whether it was loaded or kept. For the file 5, 6,
        // abc, 7, N becomes 5 and vf 6, while vd, vg, sigma and dt stay at 2, 3, 4 and 5.
        dialog.m_vf = 1, dialog.m_vd = 2, dialog.m_vg = 3, dialog.m_sigma = 4, dialog.m_dt = 5;
        dialog.m_N = 9;
        dialog.m_sourcePath = "old source";
        dialog.m_targetPath = "old target";
        // Unsaved edits are not read first; the load replaces them.
        type({{IDC_VD, "not a number"}, {IDC_N, "edited"}});
        window.messages.clear();
        window.answers = {file("scene.cfg", c.content)};
        dialog.OnLoadConfiguration();
        EXPECT_TRUE(window.messages.empty());
        for (std::size_t k = 0; k < std::size(order); ++k)
            EXPECT_EQ(window.text[order[k]], c.boxes[k]) << "file: " << c.content << ", box " << order[k];
    }
}

// A cancelled chooser, a missing file and a folder are all passed over without a message, and the
// boxes are not rewritten, so the unsaved edit stays.
TEST_F(DialogTest, LoadCancelledOrUnreadableChangesNothing) {
    dialog.m_N = 7;
    window.text[IDC_N] = "edited";
    window.answers = {std::nullopt, (dir / "missing.cfg").string(), dir.string()};
    for (int k = 0; k < 3; ++k) dialog.OnLoadConfiguration();
    EXPECT_EQ(window.text[IDC_N], "edited");
    EXPECT_EQ(dialog.m_N, 7);
    EXPECT_TRUE(window.messages.empty());
    ASSERT_EQ(window.choosers.size(), 3u);
    EXPECT_EQ(window.choosers[0].flags, 0x1004u);
    EXPECT_EQ(window.choosers[0].initialName, "*.cfg");
}

TEST_F(DialogTest, SaveThenLoadRoundTrip) {
    type({{IDC_SOURCE, "a.raw"}, {IDC_TARGET, "b.raw"}, {IDC_VF, "3"}, {IDC_VD, "0.8"},
          {IDC_VG, "0.1"}, {IDC_SIGMA, "1.5"}, {IDC_DT, "0.0123456789"}, {IDC_N, "128"}});
    const std::string path = (dir / "scene.cfg").string();
    // The same path twice: the first answers the save chooser, the second the load chooser.
    window.answers = {path, path};
    dialog.OnSaveConfiguration();
    type({{IDC_SOURCE, "x"}, {IDC_TARGET, "y"}, {IDC_VF, "9"}, {IDC_N, "1"}});
    dialog.OnLoadConfiguration();
    EXPECT_EQ(window.text[IDC_SOURCE], "a.raw");
    EXPECT_EQ(window.text[IDC_TARGET], "b.raw");
    EXPECT_EQ(window.text[IDC_VF], "3");
    // The file keeps six digits, so the trip is exact only for numbers that fit into them;
    // 0.0123456789 comes back as 0.0123457.
    EXPECT_EQ(window.text[IDC_DT], "0.0123457");
    EXPECT_EQ(window.text[IDC_N], "128");
}

// OnOK asks only for readable numbers. It accepts the opening state with its empty paths and
// zeros, although GO would refuse the empty source path.
TEST_F(DialogTest, AcceptClosesOnlyWhenEveryBoxHoldsANumber) {
    EXPECT_TRUE(dialog.OnOK());
    window.text[IDC_DT] = "?";
    EXPECT_FALSE(dialog.OnOK());
    EXPECT_EQ(messageTexts(), std::vector<std::string>{"Please enter a number."});
    EXPECT_EQ(window.focused, IDC_DT);
}

// Each GO opens the files afresh: an image chosen with Browse and then removed
// (or replaced by a folder) is reported at GO, and nothing starts.
TEST_F(DialogTest, ImageGoneBetweenBrowseAndGoIsReportedAtGo) {
    typeValidRun();
    const std::string chosen = image("chosen.raw", 16);
    window.answers = {chosen, chosen};
    dialog.OnBrowseSource();
    dialog.OnBrowseTarget();
    ASSERT_EQ(window.text[IDC_SOURCE], chosen);

    fs::remove(chosen);
    dialog.OnGo();
    EXPECT_EQ(messageTexts(), (std::vector<std::string>{"Cannot open source image."}));
    EXPECT_FALSE(dialog.isRunning());

    // A folder with the image's old name now exists, so a check for existence alone would let it
    // through.
    fs::create_directory(chosen);
    window.messages.clear();
    dialog.OnGo();
    EXPECT_EQ(messageTexts(), (std::vector<std::string>{"Cannot open source image."}));
    EXPECT_FALSE(dialog.isRunning());
}

// A TOML scene of 4 x 4 pictures: keyframes, a later target, the sharp mode.
std::string writeTomlScene(const fs::path& dir) {
    fs::create_directories(dir / "scenes/images");
    // The source is filled with 40 and both targets with 90; the second character of the name, a
    // dot only in s.raw, makes the choice. Each file has 16 bytes to match N = 4.
    for (const char* name : {"s.raw", "t1.raw", "t2.raw"})
        std::ofstream((dir / "scenes/images" / name).string(), std::ios::binary) << std::string(16, name[1] == '.' ? 40 : 90);
    const std::string path = (dir / "scenes/scene.toml").string();
    // The picture paths are relative to the folder of the scene file, so the scene loads whatever
    // the working directory is.
    std::ofstream(path) << R"(N = 4
[solver]
vf = [[0, 2.5], [100, 4.0]]
vd = [[0, 0.75], [50, 1.5]]
vg = 0.05
sigma = 1.25
dt = 0.002
gathering = "sharp"
[source]
picture = "images/s.raw"
[[targets]]
picture = "images/t1.raw"
[[targets]]
picture = "images/t2.raw"
step = 30
blend = 10
[render]
every = 7
)";
    return path;
}

TEST_F(DialogTest, ATomlSceneShowsItsFirstValuesAndGoRunsItWhole) {
    const std::string scene = writeTomlScene(dir);
    window.answers = {scene};
    dialog.OnLoadConfiguration();
    // The streamed text is evaluated only when the check fails, so messageTexts()[0] is never
    // taken from an empty list.
    EXPECT_TRUE(window.messages.empty()) << messageTexts()[0];
    EXPECT_EQ(window.text[IDC_N], "4");
    // A box has room for one number, so it shows the first keyframe: 2.5 from step 0, not the 4.0
    // of step 100.
    EXPECT_EQ(window.text[IDC_VF], "2.5");
    EXPECT_EQ(window.text[IDC_VD], "0.75");
    EXPECT_EQ(window.text[IDC_SIGMA], "1.25");
    EXPECT_EQ(window.text[IDC_SOURCE], (dir / "scenes/images/s.raw").string());
    EXPECT_EQ(window.text[IDC_TARGET], (dir / "scenes/images/t1.raw").string());

    dialog.OnGo();
    EXPECT_TRUE(dialog.isRunning());
    ASSERT_EQ(display.scenes.size(), 1u);
    // Refers to an entry inside display.scenes and is used only until the next GO adds another,
    // which may move the entries; the second part takes a new reference.
    const auto& started = display.scenes[0];
    EXPECT_EQ(started.scene.vfKeys.size(), 2u);
    EXPECT_EQ(started.scene.vdKeys.size(), 2u);
    // The first target is the scene's own target and the one shown in the box, so of the two in
    // the file only the second counts as later.
    ASSERT_EQ(started.scene.laterTargets.size(), 1u);
    EXPECT_EQ(started.scene.laterTargets[0].blend, 10);
    EXPECT_EQ(started.pictures.laterTargets.size(), 1u);
    EXPECT_EQ(started.settings.options.gathering, GatheringMode::Sharp);
    // The file names no limiter, so this is the default coming through.
    EXPECT_EQ(started.settings.options.limiter, LimiterMode::Standard);
    dialog.OnStop();

    // A box changed holds in place of its keyframes; a target changed
    // replaces all the targets. The rest stays the scene's.
    type({{IDC_VF, "3"}, {IDC_TARGET, (dir / "scenes/images/t2.raw").string()}});
    dialog.OnGo();
    ASSERT_EQ(display.scenes.size(), 2u);
    const Scene& changed = display.scenes[1].scene;
    EXPECT_EQ(changed.vf, 3.0);
    EXPECT_TRUE(changed.vfKeys.empty());
    // The vd box was not touched, so its keyframes survive even though the box shows just the
    // first of them.
    EXPECT_EQ(changed.vdKeys.size(), 2u);
    EXPECT_TRUE(changed.laterTargets.empty());
    EXPECT_EQ(changed.targetPath, (dir / "scenes/images/t2.raw").string());
    dialog.OnStop();

    // A .cfg file afterwards runs as the dialog always ran.
    window.answers = {file("plain.cfg", "4\n1\n0.5\n0\n1.5\n0.001\n" + (dir / "scenes/images/s.raw").string() +
                                           "\n" + (dir / "scenes/images/t1.raw").string() + "\n")};
    dialog.OnLoadConfiguration();
    dialog.OnGo();
    EXPECT_EQ(display.scenes.size(), 2u);
    // runs grows with each start, scenes included, so three GOs leave three runs while scenes
    // stays at two.
    EXPECT_EQ(display.runs.size(), 3u);
}

// Saving to a .toml name starts from the loaded scene and changes only what the boxes changed. The
// dt box was edited, so it is a plain 0.004 afterwards; the vf keyframes, the gathering, the
// output interval and the later target are not fully visible in the dialog and must not be lost.
TEST_F(DialogTest, SavingAsTomlKeepsWhatTheBoxesDoNotShow) {
    window.answers = {writeTomlScene(dir)};
    dialog.OnLoadConfiguration();
    type({{IDC_DT, "0.004"}});
    // Saved to another folder on purpose: relative picture paths copied as they were would no
    // longer lead to the images.
    fs::create_directories(dir / "elsewhere");
    const std::string saved = (dir / "elsewhere/again.toml").string();
    window.answers = {saved};
    dialog.OnSaveConfiguration();
    EXPECT_TRUE(window.messages.empty());
    Scene original, again;
    // resolveScene returns an error text or nothing, so nullopt means the scene was read.
    ASSERT_EQ(resolveScene((dir / "scenes/scene.toml").string(), {}, original), std::nullopt);
    ASSERT_EQ(resolveScene(saved, {}, again), std::nullopt);
    EXPECT_EQ(again.dt, 0.004);
    EXPECT_TRUE(again.dtKeys.empty());
    EXPECT_EQ(again.vfKeys.size(), original.vfKeys.size());
    EXPECT_EQ(again.gathering, original.gathering);
    EXPECT_EQ(again.outputs.every, 7);
    ASSERT_EQ(again.laterTargets.size(), 1u);
    // Compares the files themselves, since the two scenes may spell the same path differently.
    EXPECT_TRUE(fs::equivalent(again.laterTargets[0].picturePath, original.laterTargets[0].picturePath));
    EXPECT_TRUE(fs::equivalent(again.sourcePath, original.sourcePath));
    // Its paths are written from its own folder.
    EXPECT_NE(read(saved).find("\"../scenes/images/s.raw\""), std::string::npos) << read(saved);

    // A TOML scene that cannot be read says why and changes nothing.
    window.text[IDC_N] = "edited";
    window.answers = {file("bad.toml", "N = \"many\"\n")};
    dialog.OnLoadConfiguration();
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.text[IDC_N], "edited");
}

TEST_F(DialogTest, PictureBoxesTakePicturesByContentAndRefuseOtherFormats) {
    typeValidRun(4);
    // A 2 x 2 PNG, resampled to the 4 x 4 grid as the renderer does.
    const std::string png = (dir / "picture.dat").string();
    // The extension .dat says nothing about the format, so the dialog has to recognise the PNG
    // from its bytes.
    test::writeTestPng(png, 2, 2, 1, {0, 100, 200, 255});
    type({{IDC_SOURCE, png}});
    dialog.OnGo();
    ASSERT_EQ(display.runs.size(), 1u);
    // Going from 2 to 4 cells a side repeats each pixel in a 2 x 2 block without blending: 0 and
    // 100 fill the first two rows, 200 and 255 the last two.
    const RawImage expected = {0, 0, 100, 100, 0, 0, 100, 100, 200, 200, 255, 255, 200, 200, 255, 255};
    EXPECT_EQ(display.runs[0].source, expected);
    dialog.OnStop();

    // The GIF signature followed by filler is enough, because the file is refused by its first
    // bytes and not by a decoding error.
    type({{IDC_TARGET, file("t.gif", "GIF89a" + std::string(40, 'x'))}});
    dialog.OnGo();
    EXPECT_FALSE(dialog.isRunning());
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].text.find("is a GIF picture"), std::string::npos) << window.messages[0].text;
}

// Runs call; a pipe it waits on is given an end of input after a few
// seconds, so a dialog that would freeze fails the test instead of hanging
// it. True when call waited.
bool waitedOnPipe(const std::string& pipe, const std::function<void()>& call) {
    // Shared between the calling thread and the watchdog, hence atomic. done tells the watchdog to
    // stop; freed records that it had to step in.
    std::atomic<bool> done{false}, freed{false};
    std::thread watchdog([&] {
        // 300 waits of 10 ms make about 3 seconds. Looking at done between the short waits lets a
        // quick call finish without sitting out the whole time.
        for (int k = 0; k < 300 && !done; ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        // Set before the pipe is opened, so it is already true when the released call returns. The
        // verdict rests on time alone: any call longer than the limit counts as waiting.
        freed = true;
        // Opening either end wakes one waiting on the other; closing ends it.
        const int w = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
        // A non-blocking open for writing fails when nobody is reading; the call may then be
        // waiting to write, and opening the read end releases it. O_NONBLOCK keeps the watchdog
        // from getting stuck in the same way.
        const int r = w < 0 ? ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        if (w >= 0) ::close(w);
        if (r >= 0) ::close(r);
    });
    call();
    done = true;
    // The join has to come before freed is read and before the two flags go out of scope, since
    // the thread uses both by reference.
    watchdog.join();
    return freed;
}

// A pipe named where the dialog reads or writes a file would hold the
// toolkit's thread until something wrote to it (no repaint, the close box
// ignored). Each such name is refused with an error box, at once, and the
// dialog stays idle.
TEST_F(DialogTest, APipeWhereAFileGoesIsRefusedWithoutWaiting) {
    const std::string pipe = (dir / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string scene = writeTomlScene(dir);
    const std::string pipedScene = (dir / "scenes/piped.toml").string();
    {
        std::string text = read(scene);
        // 13 is the length of images/t2.raw. The pipe's absolute path takes its place, so only the
        // later target of this scene is a pipe; the source and the first target are ordinary
        // files.
        text.replace(text.find("images/t2.raw"), 13, pipe);
        std::ofstream(pipedScene) << text;
    }
    // A second pipe whose name ends in .toml, so that the load takes the way of a scene and not
    // that of a .cfg file.
    const std::string pipeToml = (dir / "pipe.toml").string();
    ASSERT_EQ(::mkfifo(pipeToml.c_str(), 0600), 0);
    struct Case {
        const char* name;
        // The actions capture by reference, so they act on the fixture's window and dialog when
        // they are called in the loop, not when the table is built.
        std::function<void()> act;
        std::string pipe;
    };
    const Case cases[] = {
        {"source at GO", [&] { typeValidRun(); type({{IDC_SOURCE, pipe}}); dialog.OnGo(); }, pipe},
        {"target at GO", [&] { typeValidRun(); type({{IDC_TARGET, pipe}}); dialog.OnGo(); }, pipe},
        {"load of a .cfg", [&] { window.answers = {pipe}; dialog.OnLoadConfiguration(); }, pipe},
        {"load of a .toml", [&] { window.answers = {pipeToml}; dialog.OnLoadConfiguration(); }, pipeToml},
        {"save", [&] { typeValidRun(); window.answers = {pipe}; dialog.OnSaveConfiguration(); }, pipe},
        {"a scene's later target at GO",
         [&] {
             window.answers = {pipedScene};
             dialog.OnLoadConfiguration();
             dialog.OnGo();
         },
         pipe},
    };
    for (const Case& c : cases) {
        window.messages.clear();
        EXPECT_FALSE(waitedOnPipe(c.pipe, c.act)) << c.name << ": the dialog waited on the pipe";
        // Exactly one message for the whole action: one refusal is shown, and no second complaint
        // follows it.
        ASSERT_EQ(window.messages.size(), 1u) << c.name;
        EXPECT_NE(window.messages[0].text.find("is a pipe, not a file"), std::string::npos)
            << c.name << ": " << window.messages[0].text;
        EXPECT_FALSE(dialog.isRunning()) << c.name;
        // The display is not reset between cases, so this holds only if none of the cases so far
        // has started anything.
        EXPECT_TRUE(display.scenes.empty() && display.runs.empty()) << c.name;
    }
}

// The dialog refuses what the renderer and the Python module refuse, in the
// same words: an arrival with the literal gathering, or due after the next
// target takes over. The boxes keep what they held.
TEST_F(DialogTest, ASceneWhoseArrivalsCannotBeKeptIsRefusedAtLoad) {
    // Also creates the folder and the pictures. The altered scenes are saved beside the good one,
    // so their relative picture paths still lead to real files and the arrival is the one thing
    // wrong with them.
    const std::string good = read(writeTomlScene(dir));
    struct Case {
        const char* name;
        std::string text;
    };
    // Works on a copy, so good stays unchanged for the next call, and the lambda returns a string
    // by value although replace() yields a reference. If from were not found, replace() would
    // throw and the test would fail at once.
    auto changed = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        return text.replace(text.find(from), from.size(), to);
    };
    const std::string literal = changed("gathering = \"sharp\"", "gathering = \"literal\"\narrive = 20");
    // The first target would arrive at step 40, but the second one takes over at step 30.
    const std::string late = changed("picture = \"images/t1.raw\"\n", "picture = \"images/t1.raw\"\narrive = 40\n");
    const Case cases[] = {{"literal with an arrival", literal}, {"due after the next target", late}};
    for (const Case& c : cases) {
        const std::string path = (dir / "scenes/bad.toml").string();
        std::ofstream(path) << c.text;
        window.messages.clear();
        // Typed anew for each case; a load that went through would overwrite it with 4.
        window.text[IDC_N] = "edited";
        window.answers = {path};
        dialog.OnLoadConfiguration();
        ASSERT_EQ(window.messages.size(), 1u) << c.name;
        const std::string& text = window.messages[0].text;
        EXPECT_TRUE(text.find("needs the sharp gathering") != std::string::npos ||
                    text.find("comes after the next target") != std::string::npos)
            << c.name << ": " << text;
        EXPECT_EQ(window.text[IDC_N], "edited") << c.name;
    }
}

}  // namespace
}  // namespace nebrix
