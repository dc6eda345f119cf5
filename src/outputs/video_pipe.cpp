#include "nebrix/outputs/video_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nebrix/io/atomic_file.hpp"
#include "nebrix/outputs/frame_size.hpp"

extern char** environ;

namespace nebrix {

std::optional<VideoFormat> videoFormatOf(const std::string& path) {
    const std::string extension = extensionOf(path);
    if (extension == ".mp4") return VideoFormat::Mp4;
    if (extension == ".gif") return VideoFormat::Gif;
    if (extension == ".webm") return VideoFormat::WebM;
    if (extension == ".mov") return VideoFormat::Mov;
    return std::nullopt;
}

bool videoHasAlpha(VideoFormat format) { return format == VideoFormat::WebM || format == VideoFormat::Mov; }

namespace {

const char* rawPixelFormat(const VideoInput& input) {
    if (input.palette) return "pal8";
    switch (input.channels) {
        case 2: return "ya8";
        case 3: return "rgb24";
        case 4: return "rgba";
        default: return "gray";
    }
}

// The encoder's arguments after the input's.
std::vector<std::string> encoderArguments(VideoFormat format, const VideoInput& input) {
    const bool alpha = input.channels == 2 || input.channels == 4;
    // BT.709, limited range: the matrix the pictures are converted with
    // and the tags that tell players so.
    const std::string toYuv = "scale=out_color_matrix=bt709:out_range=tv";
    // Some encoders (ProRes) take the tags from the frames, not the options.
    const std::string tagged = ",setparams=color_primaries=bt709:color_trc=bt709:colorspace=bt709:range=tv";
    const std::vector<std::string> tags = {"-colorspace", "bt709", "-color_primaries", "bt709",
                                           "-color_trc",  "bt709", "-color_range",     "tv"};
    // 4:2:0 needs even sides; a black (or clear) column or row makes them so.
    const std::string even = std::string("pad=ceil(iw/2)*2:ceil(ih/2)*2") + (alpha ? ":color=black@0" : "");
    std::vector<std::string> args;
    switch (format) {
        case VideoFormat::Mp4:
            if (input.plain()) {
                args = {"-vf", even, "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "18"};
            } else {
                args = {"-vf", even + "," + toYuv + ",format=yuv420p" + tagged, "-c:v", "libx264", "-crf", "18"};
                args.insert(args.end(), tags.begin(), tags.end());
            }
            args.insert(args.end(), {"-movflags", "+faststart", "-f", "mp4"});
            break;
        case VideoFormat::WebM:
            args = {"-vf", even + "," + toYuv + ",format=" + (alpha ? "yuva420p" : "yuv420p") + tagged, "-c:v", "libvpx-vp9",
                    "-crf", "24", "-b:v", "0", "-deadline", "good", "-cpu-used", "4"};
            args.insert(args.end(), tags.begin(), tags.end());
            args.insert(args.end(), {"-f", "webm"});
            break;
        case VideoFormat::Mov:
            args = {"-vf", toYuv + ",format=" + std::string(alpha ? "yuva444p10le" : "yuv444p10le") + tagged, "-c:v",
                    "prores_ks", "-profile:v", "4444"};
            if (alpha) args.insert(args.end(), {"-alpha_bits", "16"});
            args.insert(args.end(), tags.begin(), tags.end());
            args.insert(args.end(), {"-f", "mov"});
            break;
        case VideoFormat::Gif:
            args = {"-f", "gif"};
            break;
    }
    return args;
}

}  // namespace

std::string findExecutable(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string folders(path);
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + name;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

namespace {

// Whether ffmpeg left anything in the file it was to write.
bool wroteSomething(const std::string& written) {
    struct stat info {};
    return ::stat(written.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

// The ffprobe beside ffmpeg (the same package installs both), or "" when
// there is none there (an ffmpeg of the user's own, or a wrapper).
std::string ffprobeBeside(const std::string& ffmpegPath) {
    const std::size_t slash = ffmpegPath.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string candidate = ffmpegPath.substr(0, slash + 1) + "ffprobe";
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || ::access(candidate.c_str(), X_OK) != 0)
        return {};
    return candidate;
}

// The packets of the video stream of file as ffprobe counts them, reading
// the container to its end: 0 when it cannot read the file as a video at
// all; nothing when ffprobe cannot be run. ffmpeg's
// muxers for MP4, WebM and GIF end with status 0 when a write of theirs
// failed (a full disk): only reading the file back tells a video cut short.
std::optional<long long> countVideoPackets(const std::string& ffprobe, const std::string& file) {
    char outName[] = "/tmp/nebrix-ffprobe.XXXXXX";
    const int out = ::mkostemp(outName, O_CLOEXEC);
    if (out < 0) return std::nullopt;
    ::unlink(outName);
    std::vector<std::string> args = {ffprobe, "-v", "quiet", "-select_streams", "v:0", "-count_packets",
                                     "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", "file:" + file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, ffprobe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ::close(out);
        return std::nullopt;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    char text[64] = {};
    const ssize_t n = ::pread(out, text, sizeof text - 1, 0);
    ::close(out);
    if (!WIFEXITED(status)) return std::nullopt;
    if (WEXITSTATUS(status) != 0 || n <= 0) return 0;  // no video stream could be read at all
    char* end = nullptr;
    const long long packets = std::strtoll(text, &end, 10);
    if (end == text) return 0;
    return packets;
}

}  // namespace

VideoPipe::~VideoPipe() {
    abandon();
    if (messages_ >= 0) ::close(messages_);
}

std::optional<std::string> VideoPipe::open(const std::string& ffmpegPath, const std::string& path,
                                           VideoFormat format, int width, int height, int fps,
                                           const VideoInput& input) {
    abandon();
    path_ = path;
    width_ = width;
    height_ = height;
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    frameBytes_ = input.palette ? pixels + 1024 : pixels * static_cast<std::size_t>(input.channels);
    if (auto why = reserveTemporaryBeside(path, temporary_)) return why;

    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> args = {ffmpegPath, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                     "-f", "rawvideo", "-pix_fmt", rawPixelFormat(input), "-video_size", size,
                                     "-framerate", std::to_string(fps), "-i", "pipe:0"};
    const std::vector<std::string> encoder = encoderArguments(format, input);
    args.insert(args.end(), encoder.begin(), encoder.end());
    // As a file: URL, so that no folder name can make ffmpeg read the path as
    // an option ("-y/v.mp4") or as another protocol ("pipe:/v.gif").
    args.push_back("file:" + temporary_);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        const int e = errno;
        ::unlink(temporary_.c_str());
        return std::string("cannot start ffmpeg: ") + std::strerror(e);
    }
    char messagesName[] = "/tmp/nebrix-ffmpeg.XXXXXX";
    messages_ = ::mkostemp(messagesName, O_CLOEXEC);
    if (messages_ >= 0) ::unlink(messagesName);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (messages_ >= 0) posix_spawn_file_actions_adddup2(&actions, messages_, STDERR_FILENO);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = ::posix_spawn(&pid_, ffmpegPath.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[0]);
    if (spawned != 0) {
        pid_ = -1;
        ::close(pipeEnds[1]);
        if (messages_ >= 0) ::close(messages_);
        messages_ = -1;
        ::unlink(temporary_.c_str());
        return "cannot start " + ffmpegPath + ": " + std::strerror(spawned);
    }
    input_ = pipeEnds[1];
    ::fcntl(input_, F_SETFL, ::fcntl(input_, F_GETFL) | O_NONBLOCK);
    discarded_ = false;
    framesWritten_ = 0;
    ffprobe_ = ffprobeBeside(ffmpegPath);
    return std::nullopt;
}

void VideoPipe::discard() {
    abandon();
    discarded_ = true;
}

std::optional<std::string> VideoPipe::write(const GreyPicture& frame) {
    if (frame.width != width_ || frame.height != height_)
        return "cannot write the video " + path_ + ": a frame of the wrong size";
    return write(frame.pixels.data(), frame.pixels.size());
}

std::optional<std::string> VideoPipe::write(const std::uint8_t* bytes, std::size_t size) {
    if (input_ < 0) return "cannot write the video " + path_ + ": ffmpeg is not running";
    if (size != frameBytes_) return "cannot write the video " + path_ + ": a frame of the wrong size";
    const auto* p = reinterpret_cast<const char*>(bytes);
    std::size_t left = size;
    // Once a stop is asked for, ffmpeg gets this long to take more bytes.
    constexpr auto kGrace = std::chrono::milliseconds(500);
    std::optional<std::chrono::steady_clock::time_point> stuckSince;
    while (left > 0) {
        const ssize_t n = ::write(input_, p, left);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The pipe is full: wait for ffmpeg in short slices, so that a
            // stop request is seen whatever ffmpeg does.
            if (stopCount() != 0) {
                const auto now = std::chrono::steady_clock::now();
                if (!stuckSince) stuckSince = now;
                if (now - *stuckSince > kGrace) {
                    discard();
                    return std::nullopt;  // the caller sees the stop request itself
                }
            }
            pollfd ready{input_, POLLOUT, 0};
            ::poll(&ready, 1, 50);
            continue;
        }
        if (n < 0) {
            // ffmpeg has gone; its own words say why.
            ::close(input_);
            input_ = -1;
            auto why = waitForFfmpeg();
            ::unlink(temporary_.c_str());
            return why ? why : std::optional<std::string>("cannot write the video " + path_ + ": ffmpeg stopped reading");
        }
        stuckSince.reset();
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    ++framesWritten_;
    return std::nullopt;
}

std::string VideoPipe::ffmpegMessage() const {
    if (messages_ < 0) return {};
    std::string text;
    char buffer[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = ::pread(messages_, buffer, sizeof buffer, offset)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        offset += n;
        if (text.size() > (1 << 20)) break;
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    const std::size_t lastLine = text.find_last_of('\n');
    return lastLine == std::string::npos ? text : text.substr(lastLine + 1);
}

// Waits for ffmpeg to end. A stop request made before or during the wait
// does not cut a healthy ffmpeg short (it is finishing the video of the frames
// so far), but one that is stopped then, or a further request while waiting,
// ends it: the wait never outlasts the user's wish to stop.
std::optional<std::string> VideoPipe::waitForFfmpeg() {
    if (pid_ <= 0) return std::nullopt;
    const int requestsAtStart = stopCount();
    bool stopped = false;
    int status = 0;
    for (;;) {
        const pid_t got = ::waitpid(pid_, &status, WNOHANG | WUNTRACED | WCONTINUED);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        if (got == pid_) {
            if (WIFSTOPPED(status)) stopped = true;
            else if (WIFCONTINUED(status)) stopped = false;
            else break;
        }
        if (stopCount() != requestsAtStart || (stopCount() != 0 && stopped)) {
            ::kill(pid_, SIGKILL);
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
            discarded_ = true;
            if (messages_ >= 0) ::close(messages_);
            messages_ = -1;
            return "the video " + path_ + " was discarded: ffmpeg had not finished when the run was stopped";
        }
        if (got == 0) ::usleep(20000);
    }
    pid_ = -1;
    return reportExit(status);
}

std::optional<std::string> VideoPipe::reportExit(int status) {
    std::optional<std::string> why;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::string message = ffmpegMessage();
        why = "ffmpeg could not make the video " + path_ +
              (WIFEXITED(status) ? " (exit status " + std::to_string(WEXITSTATUS(status)) + ")"
                                 : std::string(" (stopped by a signal)")) +
              (message.empty() ? std::string() : ": " + message);
    }
    if (messages_ >= 0) {
        ::close(messages_);
        messages_ = -1;
    }
    return why;
}

std::optional<std::string> VideoPipe::finish() {
    if (pid_ <= 0) return "cannot write the video " + path_ + ": ffmpeg is not running";
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    if (auto why = waitForFfmpeg()) {
        ::unlink(temporary_.c_str());
        return why;
    }
    // An ffmpeg that says it succeeded has not always written anything (a
    // wrapper, a full disk it did not notice); an empty file is no video.
    if (!wroteSomething(temporary_)) {
        ::unlink(temporary_.c_str());
        return "ffmpeg ended without error but did not write the video " + path_ + "; the video was discarded";
    }
    if (!ffprobe_.empty())
        if (const auto packets = countVideoPackets(ffprobe_, temporary_); packets && *packets < framesWritten_) {
            ::unlink(temporary_.c_str());
            return "ffmpeg ended without error but the video " + path_ + " holds " + std::to_string(*packets) +
                   " of its " + std::to_string(framesWritten_) +
                   " frames (a full disk?); the video was discarded";
        }
    return publishTemporary(temporary_, path_);
}

void VideoPipe::abandon() {
    if (pid_ <= 0) return;
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    // SIGKILL, since a stopped ffmpeg would keep any other signal pending;
    // its file is removed anyway.
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (messages_ >= 0) ::close(messages_);
    messages_ = -1;
    ::unlink(temporary_.c_str());
}

}  // namespace nebrix
