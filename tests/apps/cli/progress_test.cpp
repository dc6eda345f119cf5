// Progress on stderr, driven by the times the caller passes in.
#include "nebrix/cli/progress.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace nebrix::cli {
namespace {

// The interval here is 5 seconds and the first line comes at exactly 5.0, so reaching it counts.
// The update at 9.0 is only 4 seconds after that line and stays silent. At step 250 the speed is
// 250 / 5 = 50 steps/s, and the 750 steps left take 15 seconds.
TEST(Progress, LogGetsALineEveryIntervalOnly) {
    std::ostringstream out;
    Progress p(out, ProgressStyle::Lines, 1000, 5.0);
    p.update(10, 1.0);
    p.update(200, 4.9);
    EXPECT_EQ(out.str(), "");
    p.update(250, 5.0);
    EXPECT_EQ(out.str(), "nebrix-render: step 250 of 1000 (25%), 50 steps/s, 0:15 left\n");
    p.update(400, 9.0);
    p.update(500, 10.0);
    p.update(1000, 20.0);  // the end is told by the summary, not here
    p.finish(1000, 20.0);
    EXPECT_EQ(out.str(),
              "nebrix-render: step 250 of 1000 (25%), 50 steps/s, 0:15 left\n"
              "nebrix-render: step 500 of 1000 (50%), 50 steps/s, 0:10 left\n");
}

// Only the 250 steps since startAt count: 250 / 5 = 50 steps/s, so the last 150 take 3 seconds.
// Counting from step 0 would claim 170 steps/s.
TEST(Progress, AResumedRunCountsItsSpeedFromWhereItStarted) {
    std::ostringstream out;
    Progress p(out, ProgressStyle::Lines, 1000, 5.0);
    p.startAt(600);
    p.update(850, 5.0);
    EXPECT_EQ(out.str(), "nebrix-render: step 850 of 1000 (85%), 50 steps/s, 0:03 left\n");
}

// A redraw only 0.01 seconds after the last is dropped, but finish draws the full bar and ends the
// line, so later output starts on a fresh one.
TEST(Progress, TerminalBarRedrawsInPlaceAndEndsTheLine) {
    std::ostringstream out;
    Progress p(out, ProgressStyle::Bar, 200);
    p.update(100, 2.0);
    const std::string first = out.str();
    EXPECT_EQ(first.front(), '\r');
    EXPECT_NE(first.find(" 50%"), std::string::npos);
    EXPECT_NE(first.find("100/200 steps"), std::string::npos);
    EXPECT_NE(first.find("50 steps/s"), std::string::npos);
    EXPECT_NE(first.find("0:02 left"), std::string::npos);
    EXPECT_EQ(first.find('\n'), std::string::npos);
    p.update(101, 2.01);  // too soon to redraw
    EXPECT_EQ(out.str(), first);
    p.finish(200, 4.0);
    EXPECT_NE(out.str().find("100%"), std::string::npos);
    EXPECT_EQ(out.str().back(), '\n');
}

TEST(Progress, QuietSaysNothing) {
    std::ostringstream out;
    Progress p(out, ProgressStyle::Quiet, 10, 0.0);
    for (int k = 0; k <= 10; ++k) p.update(k, k * 100.0);
    p.finish(10, 1000.0);
    EXPECT_EQ(out.str(), "");
}

// Negative times read as zero, fractions are cut to whole seconds here, and huge values stop at a
// cap instead of overflowing the conversion.
TEST(Progress, DurationsReadAsClockTimes) {
    EXPECT_EQ(formatDuration(0), "0:00");
    EXPECT_EQ(formatDuration(7.4), "0:07");
    EXPECT_EQ(formatDuration(245), "4:05");
    EXPECT_EQ(formatDuration(3723), "1:02:03");
    EXPECT_EQ(formatDuration(-3), "0:00");
    EXPECT_EQ(formatDuration(1e300), "99:59:59");
}

}  // namespace
}  // namespace nebrix::cli
