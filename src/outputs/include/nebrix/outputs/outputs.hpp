#pragma once
// The outputs that grow as a run goes: frames, video, metrics table, plot and
// contact sheet. Each frame of the run is handed to all of them at once.
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nebrix/outputs/video_pipe.hpp"
#include "nebrix/io/atomic_file.hpp"
#include "nebrix/io/exr_file.hpp"
#include "nebrix/render/colour_frames.hpp"
#include "nebrix/render/contact_sheet.hpp"
#include "nebrix/render/metrics.hpp"
#include "nebrix/solver/smoke_solver.hpp"
#include "nebrix/outputs/frame_queue.hpp"
#include "nebrix/outputs/frame_set.hpp"
#include "nebrix/outputs/outputs_plan.hpp"
#include "nebrix/outputs/run_lock.hpp"

namespace nebrix {

// What the outputs hold of a run so far that its later frames build on: the
// counts, every metrics row (the table and plot are made again from them)
// and the contact sheet's tiles. A checkpoint keeps it, a resumed run
// starts from it.
struct OutputsRecord {
    long long written = 0;
    long long framesOnDisk = 0;
    long long lastStep = 0;
    std::vector<FrameMetrics> rows;
    std::vector<SheetTile> tiles;
    SheetTile last;
    bool lastOnSheet = true;
};

class Outputs {
public:
    // plan and solver must outlive the outputs.
    Outputs(const OutputsPlan& plan, const SmokeSolver& solver);

    // Creates (and locks) the frames' folder, moves the frames of an earlier
    // run aside (frame_set.hpp), opens the table and starts the video.
    // Returns why it failed, or nothing; the earlier frames are back then.
    std::optional<std::string> open();
    // The run is over: with an output failure the earlier frames come back
    // in place of this run's, otherwise they are deleted. Returns a note for
    // the user when they came back.
    std::optional<std::string> settleEarlierFrames(bool outputFailed);
    // Records the solver's present density as the next frame. Its picture
    // is drawn and written on the frames' own thread (frame_queue.hpp):
    // a failure there is returned by a later call, or by drain().
    std::optional<std::string> frame(long long step);
    // Waits until every frame so far is written and in place. Returns the
    // failure of a frame, if any.
    std::optional<std::string> drain();
    // The step of the frame whose writing failed on the frames' own thread,
    // once drain() or frame() reported it; nothing otherwise (or when the
    // failure was in putting a batch in place, not in one frame).
    std::optional<long long> failedFrameStep() const;
    // Whether a failure came from the frames' own thread: the outputs then
    // stand at a frame behind the solver, and no state of the run fits them.
    bool failedBehind() const { return failedBehind_; }
    // Finishes every output; returns the failures, one per output.
    std::vector<std::string> finish();
    void abandonVideo();
    // The signal handlers' counter, so that a stuck ffmpeg cannot hold the run.
    void watch(const volatile std::sig_atomic_t* stop) { video_.watch(stop); }
    bool videoDiscarded() const { return video_.discarded(); }
    // Whether an earlier run's frames are set aside, to come back should this run fail.
    bool replacingEarlier() const { return earlier_.holding(); }

    // Keeps every metrics row from now on, for record().
    void keepRecord() { keepRecord_ = true; }
    // Where the outputs stand, to be taken back to when a frame fails
    // half-way; recordAt(mark()) taken before a frame is what stood then.
    struct Mark {
        long long written = 0, framesOnDisk = 0, lastStep = 0;
        std::size_t rows = 0, tiles = 0;
        SheetTile last;
        bool lastOnSheet = true;
    };
    Mark mark() const;
    OutputsRecord recordAt(const Mark& mark) const;
    // Before open(): go on from a record instead of from the start. The
    // table gets its rows again, the sheet its tiles, and the video the
    // frames already in the frames' folder.
    void resumeFrom(OutputsRecord record);

    long long frameCount() const { return plan_.frameCount; }
    long long every() const { return plan_.every; }
    long long steps() const { return plan_.steps; }
    // Whether the record keeps a metrics row for every frame.
    bool keepsRows() const { return plan_.wantsMetrics; }
    // The frames' folder as the run reaches it once open(): the locked one.
    const std::string& folderPath() const { return folder_; }
    // Where an output given as path is written: in the locked folder when it
    // lies in the frames' folder, as given otherwise.
    std::string placed(const std::string& path) const;
    // A message about such a file, naming the folder as the user gave it.
    std::string shown(std::string message) const;
    long long written() const { return written_; }
    long long lastStep() const { return lastStep_; }
    // "101 frames in out; video v.mp4; ...", for the closing note.
    std::string describe() const;

private:
    // One frame in the format and look of plan.frames; grey is the plain
    // frame, drawn already when the format takes it or the video needs it.
    std::optional<std::string> writeFrame(const std::string& path, const FrameQueue::Job& job, const GreyPicture& grey);
    std::optional<std::string> encodeColourFrame(const FrameQueue::Job& job, const std::vector<ExrAttribute>& attributes,
                                                 std::string& bytes) const;
    // On the frames' own thread: the frame's picture to its file and the video.
    std::optional<std::string> writeJob(const FrameQueue::Job& job);
    std::optional<std::string> stopQueue();
    std::vector<ExrAttribute> exrAttributes(long long step) const;
    std::string asWritten(const std::string& picture) const;
    void keepForPlot(const FrameMetrics& row);
    std::vector<FrameMetrics> rowsToPlot() const;
    // A sheet's tile of a field (the density or the target) and, for smoke
    // in colour, the colours it carries.
    SheetTile tile(std::string label, const std::vector<double>& field, const ColourFields& colour) const;

    const OutputsPlan& plan_;
    const SmokeSolver& solver_;
    RunLock createdLock_;  // of a frames' folder this run made
    // The frames' folder as the run reaches it: through the lock, so that a
    // renamed folder keeps its run's files (RunLock::folderPath).
    std::string folder_;
    // Where a file of the frames' folder is written.
    std::string inFolder(const std::string& name) const;
    // The other outputs that lie in the frames' folder, by path as given:
    // where they are written, so that they too stay with a renamed folder.
    std::map<std::string, std::string> placed_;
    EarlierFrames earlier_;
    std::vector<std::size_t> chosen_;
    SolverOptions modes_;
    ExrSettings exrSettings_;
    AtomicOutputFile metricsFile_;
    VideoPipe video_;
    FrameLook videoLook_;
    bool videoGrey_ = true;                  // the plain grey frame, as always
    std::vector<std::uint8_t> videoPalette_;  // a GIF's colours, when not grey
    static constexpr std::size_t kMaxPlotRows = 20000;
    std::vector<FrameMetrics> plotRows_;
    std::size_t plotSeen_ = 0;
    std::size_t plotStride_ = 1;
    FrameMetrics latest_;
    std::vector<SheetTile> tiles_;
    SheetTile last_;
    bool lastOnSheet_ = true;
    long long written_ = 0;
    long long framesOnDisk_ = 0;
    // Of a resumed run: the frames the stopped run left in place, which
    // this run's writer does not count among those it published.
    long long framesResumed_ = 0;
    long long lastStep_ = 0;
    bool keepRecord_ = false;
    std::vector<FrameMetrics> rows_;  // every row, when keepRecord_
    bool resumed_ = false;
    std::optional<std::string> replayVideo();
    // Frames waiting to be put in place (frames' own thread only).
    BatchedFiles frameFiles_;
    std::optional<FrameQueue::Failure> failure_;
    bool failedBehind_ = false;
    // Last, so that it ends before what its thread uses.
    std::unique_ptr<FrameQueue> queue_;
};

// A plain grey frame of this run read back: width x height 8-bit PNG.
// Returns why it is not one, or nothing.
std::optional<std::string> readGreyFrame(const std::string& path, int width, int height, GreyPicture& picture);

// The density dump after the last step: a name ending in .npy gets the N x N
// interior as a NumPy array, any other the raw (N+2)^2 doubles. Returns why
// it failed, or nothing.
std::optional<std::string> writeDump(const std::string& path, const SmokeSolver& solver);

}  // namespace nebrix
