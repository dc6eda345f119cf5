#pragma once
// The frames an earlier run left in --out, and how --overwrite replaces them.
//
// Only what this run itself would write is ever touched: regular files whose
// names are exactly this run's frame names (its pattern, from its start
// number on, as many as it writes). A frame-like name this run does not
// write (other numbers, other padding) stays; a folder or a link that bears
// one of this run's names stops the run before anything is written, since a
// frame cannot be put there without harming it.
//
// The earlier frames are not deleted when the run opens its outputs: they are
// moved aside, into a hidden folder inside --out (a rename, so no copy and no
// extra space), and deleted only once the run has ended without an output
// failure. Should an output fail (ffmpeg, a full disk, a metrics file that
// cannot be made), the run's own frames are removed and the earlier ones put
// back, so that a failed run never costs the frames it was to replace.
#include <optional>
#include <string>
#include <vector>

#include "nebrix/outputs/frame_format.hpp"

namespace nebrix {

struct FolderFrames {
    std::vector<std::string> replaced;  // regular files of this run's names (file names)
    std::vector<std::string> others;    // frame-like names of other numbers or padding
};

// Lists folder's frames as above for a run writing count frames. Returns why
// the run cannot write its frames there (a folder or link of a frame's
// name), or nothing.
std::optional<std::string> surveyFrames(const std::string& folder, const FrameWriting& frames, long long count,
                                        FolderFrames& found);

class EarlierFrames {
public:
    EarlierFrames() = default;
    // Puts back whatever is still aside: a run that never got going keeps
    // the earlier frames.
    ~EarlierFrames() { restore({}); }
    EarlierFrames(const EarlierFrames&) = delete;
    EarlierFrames& operator=(const EarlierFrames&) = delete;

    // Moves the named files of folder aside. On failure nothing has moved.
    std::optional<std::string> setAside(const std::string& folder, const std::vector<std::string>& names);
    bool holding() const { return !aside_.empty(); }
    // The run has gone through: the earlier frames are deleted.
    void drop();
    // The run failed: its own frames (the file names in written) go, and the
    // earlier ones come back. Returns whether anything came back.
    bool restore(const std::vector<std::string>& written);

private:
    std::string folder_;
    std::string aside_;  // the hidden folder, empty when nothing is aside
    std::vector<std::string> names_;
};

// The hidden folder's name starts with this, followed by the process id.
inline constexpr const char* kAsidePrefix = ".nebrix-replaced-";

// What a run that was killed (SIGKILL, a crash) left aside in folder: each
// earlier frame goes back where the killed run had not yet written a frame of
// its own name, and is deleted where it had (that frame is the newer one), so
// no file is lost that was not replaced. Only the hidden folders of processes
// that are gone are touched; the caller holds the folder's lock.
void recoverAsideOfKilledRuns(const std::string& folder);

}  // namespace nebrix
