/*
 * Shows how far a run has come on a stream, as a bar redrawn in place, as occasional log lines, or
 * not at all. The caller passes the step count and the elapsed seconds to update after a step, and
 * to finish once at the end. Both time-based styles share lastDrawn_ to hold back output that
 * comes too soon. Speed and time left count from first_, so a resumed run's earlier steps don't
 * inflate them.
 */
#include "nebrix/cli/progress.hpp"

#include <cmath>
#include <cstdio>
#include <string>

namespace nebrix::cli {

namespace {

constexpr double kBarInterval = 0.1;  // redraws per second on a terminal, at most 10
constexpr int kBarWidth = 28;

double rate(long long steps, double seconds) { return seconds > 0.0 ? steps / seconds : 0.0; }

// first: the step the run started from (a resumed run's is not 0).
std::string remaining(long long done, long long first, long long total, double seconds) {
    // With first 100, done 300, total 500 and 10 s elapsed, the rate is 20 steps/s and the 200
    // steps left give "0:10".
    const double r = rate(done - first, seconds);
    if (done <= first || r <= 0.0) return "--:--";
    return formatDuration(static_cast<double>(total - done) / r);
}

}  // namespace

std::string formatDuration(double seconds) {
    // Written as a negation so that NaN also becomes 0.
    if (!(seconds >= 0.0)) seconds = 0.0;
    // Caps at 99:59:59, before the rounding, so that a huge or infinite estimate still fits the
    // integer. 3725 s gives "1:02:05", 65 s "1:05".
    if (seconds > 359999.0) seconds = 359999.0;
    const long long s = std::llround(seconds);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

Progress::Progress(std::ostream& out, ProgressStyle style, long long totalSteps, double lineInterval)
    : out_(out),
      style_(style),
      total_(totalSteps),
      lineInterval_(lineInterval),
      // A log gets its first line after one interval, a terminal at once.
      lastDrawn_(style == ProgressStyle::Bar ? -1.0e300 : 0.0) {}

void Progress::update(long long done, double seconds) {
    switch (style_) {
        case ProgressStyle::Quiet: return;
        case ProgressStyle::Bar:
            // The last step is drawn however recent the previous redraw, so the bar ends full.
            if (seconds - lastDrawn_ >= kBarInterval || done == total_) drawBar(done, seconds);
            return;
        case ProgressStyle::Lines:
            if (seconds - lastDrawn_ < lineInterval_ || done >= total_) return;
            lastDrawn_ = seconds;
            const double percent = total_ > 0 ? 100.0 * done / total_ : 100.0;
            char line[200];
            std::snprintf(line, sizeof line, "nebrix-render: step %lld of %lld (%.0f%%), %.0f steps/s, %s left\n",
                          done, total_, std::floor(percent), rate(done - first_, seconds),
                          remaining(done, first_, total_, seconds).c_str());
            out_ << line << std::flush;
            return;
    }
}

void Progress::drawBar(long long done, double seconds) {
    lastDrawn_ = seconds;
    const double fraction = total_ > 0 ? static_cast<double>(done) / total_ : 1.0;
    // Truncated, so the bar fills only at the last step: half way gives 14 of 28. done must not
    // exceed total_, or the count of dots below would be negative.
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    char line[200];
    std::snprintf(line, sizeof line, "\r[%s] %3.0f%%  %lld/%lld steps  %.0f steps/s  %s left ",
                  bar.c_str(), std::floor(100.0 * fraction), done, total_, rate(done - first_, seconds),
                  remaining(done, first_, total_, seconds).c_str());
    // Erase to the end of the line: a shorter line must not leave old digits.
    out_ << line << "\x1b[K" << std::flush;
    barShown_ = true;
}

void Progress::finish(long long done, double seconds) {
    if (style_ != ProgressStyle::Bar) return;
    if (done > 0 || barShown_) drawBar(done, seconds);
    // Ends the bar's line, so that later messages start on their own.
    if (barShown_) out_ << '\n' << std::flush;
    barShown_ = false;
}

}  // namespace nebrix::cli
