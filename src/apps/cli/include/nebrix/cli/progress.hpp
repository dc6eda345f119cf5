#pragma once
// Progress of a long run on stderr: a bar redrawn in place on a terminal, a
// plain line every few seconds in a log, or nothing. Time is passed in by the
// caller (seconds since the run started), so the output depends on nothing
// but its arguments.
#include <ostream>
#include <string>

namespace nebrix::cli {

enum class ProgressStyle { Bar, Lines, Quiet };

class Progress {
public:
    Progress(std::ostream& out, ProgressStyle style, long long totalSteps, double lineInterval = 5.0);

    // Called as often as the caller likes; draws only when it is time to.
    void update(long long stepsDone, double seconds);
    // A resumed run starts at this step: its speed counts the steps since.
    void startAt(long long step) { first_ = step; }
    // Leaves the terminal on a fresh line, so messages after it read well.
    void finish(long long stepsDone, double seconds);

private:
    void drawBar(long long stepsDone, double seconds);

    std::ostream& out_;
    ProgressStyle style_;
    long long total_;
    double lineInterval_;
    double lastDrawn_;
    bool barShown_ = false;
    long long first_ = 0;
};

// "1:02:03", "4:05", "0:07" for whole seconds.
std::string formatDuration(double seconds);

}  // namespace nebrix::cli
