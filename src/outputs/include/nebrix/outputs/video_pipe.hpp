#pragma once
// Frames piped to ffmpeg as they are drawn, for an MP4 (H.264), WebM (VP9),
// QuickTime (ProRes 4444) or GIF video. WebM and ProRes keep an alpha
// plane when the frames have one; MP4 and GIF have none. Colour videos are
// converted with the BT.709 matrix and tagged so (limited range: what
// H.264, VP9 and ProRes players expect).
// ffmpeg runs from an argument vector (no shell), in its own process group so
// that Ctrl-C reaches only the renderer, which then closes the video cleanly.
// An ffmpeg that stops reading (stopped, or stuck) cannot hold the renderer:
// frames go through a non-blocking pipe, and once a stop is requested an
// ffmpeg that takes no more bytes, or is stopped, is ended and its video
// discarded.
// The video is written under a hidden name and renamed into place only when
// ffmpeg succeeded. The caller must ignore SIGPIPE, so that a dead ffmpeg
// shows up as a failed write instead of killing the renderer.
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

#include "nebrix/core/picture.hpp"

namespace nebrix {

enum class VideoFormat { Mp4, Gif, WebM, Mov };

// From the file name's extension (.mp4, .gif, .webm or .mov, any case);
// nothing otherwise.
std::optional<VideoFormat> videoFormatOf(const std::string& path);
// Whether the format keeps an alpha plane.
bool videoHasAlpha(VideoFormat format);

// What each frame piped to ffmpeg holds, pixel after pixel, row 0 at the
// top: 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA bytes per pixel. With a
// palette, each frame is 1 byte per pixel followed by 256 colours of 4
// bytes (B, G, R, A as a little-endian 32-bit number, ffmpeg's pal8).
struct VideoInput {
    int channels = 1;
    bool palette = false;
    // Plain grey, as every video was before colour: the arguments and
    // bytes of that video stay as they were.
    bool plain() const { return channels == 1 && !palette; }
};

// The full path of an executable found on PATH, or "" when there is none.
std::string findExecutable(const std::string& name);

class VideoPipe {
public:
    VideoPipe() = default;
    ~VideoPipe();
    VideoPipe(const VideoPipe&) = delete;
    VideoPipe& operator=(const VideoPipe&) = delete;

    // Starts ffmpeg (found at ffmpegPath) for frames of width x height at fps.
    std::optional<std::string> open(const std::string& ffmpegPath, const std::string& path,
                                    VideoFormat format, int width, int height, int fps,
                                    const VideoInput& input = {});
    bool isOpen() const { return pid_ > 0; }
    // A counter raised by the signal handlers; nonzero asks to stop.
    void watch(const volatile std::sig_atomic_t* stop) { stop_ = stop; }
    // Whether the video was given up because ffmpeg would not go on after a
    // stop was asked for.
    bool discarded() const { return discarded_; }
    // One frame of the plain grey input.
    std::optional<std::string> write(const GreyPicture& frame);
    // One frame as VideoInput says, of exactly that many bytes.
    std::optional<std::string> write(const std::uint8_t* bytes, std::size_t size);
    // Ends the input, waits for ffmpeg and moves the video into place: only
    // when the file holds every frame handed over, as the ffprobe beside
    // ffmpeg reads it back (ffmpeg itself ends well after some failed
    // writes, such as those of a full disk).
    std::optional<std::string> finish();
    // Gives up: stops ffmpeg and removes its unfinished file.
    void abandon();

private:
    std::optional<std::string> waitForFfmpeg();
    std::optional<std::string> reportExit(int status);
    int stopCount() const { return stop_ ? *stop_ : 0; }
    void discard();
    std::string ffmpegMessage() const;

    std::string path_;
    std::string temporary_;
    pid_t pid_ = -1;
    int input_ = -1;     // our end of ffmpeg's standard input
    int messages_ = -1;  // an unnamed file holding ffmpeg's standard error
    int width_ = 0, height_ = 0;
    std::size_t frameBytes_ = 0;
    const volatile std::sig_atomic_t* stop_ = nullptr;
    bool discarded_ = false;
    // Frames handed to ffmpeg whole, and the ffprobe that counts them in
    // the finished file ("" when there is none beside ffmpeg).
    long long framesWritten_ = 0;
    std::string ffprobe_;
};

}  // namespace nebrix
