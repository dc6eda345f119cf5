#pragma once
// An input read once, from its start, whatever it is: a regular file, a pipe,
// a FIFO, a terminal or a device. Nothing is read twice (a pipe could not give
// it again), and the caller says how much to read, so an endless input such as
// /dev/zero costs neither memory nor time beyond that.
#include <cstddef>
#include <optional>
#include <string>

namespace nebrix {

class InputFile {
public:
    InputFile() = default;
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens path for reading. A folder, an empty path and a file that cannot
    // be opened give why; so does a signal that ends the wait for a FIFO's
    // writer (then interrupted() is true).
    std::optional<std::string> open(const std::string& path);
    // Appends up to count more bytes to into, fewer only at the end of the
    // input. Returns why reading failed (a signal counts, as for open), or
    // nothing.
    std::optional<std::string> readMore(std::string& into, std::size_t count);
    bool atEnd() const { return atEnd_; }
    // The size of a regular file, so that a reader can take its memory at
    // once; 0 for anything else (a pipe says nothing of its length).
    std::size_t sizeHint() const { return sizeHint_; }
    bool interrupted() const { return interrupted_; }
    void close();

private:
    std::string path_;
    int fd_ = -1;
    bool atEnd_ = false;
    std::size_t sizeHint_ = 0;
    bool interrupted_ = false;
};

}  // namespace nebrix
