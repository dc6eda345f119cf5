#pragma once
// Names of the frames of a sequence, from a pattern that compositors and
// video editors recognise: the frame number goes where a run of '#' stands
// (its length is the zero padding: smoke.####.exr gives smoke.0001.exr) or
// where a printf-style field %d or %0Nd stands (smoke.%04d.exr). "%%" is a
// plain '%'. A number wider than the padding is written in full.
#include <optional>
#include <string>

namespace nebrix {

class SequenceName {
public:
    // The renderer's own frames: frame_000000.png, frame_000001.png, ...
    static SequenceName frames(const std::string& extension);

    // Reads a pattern: exactly one frame number field, a file name (no
    // folder), no control characters. Returns why it is refused, or nothing.
    static std::optional<std::string> parse(const std::string& pattern, SequenceName& name);

    std::string name(long long number) const;
    // Whether fileName is a frame of this sequence: the text around the
    // field, with at least the padding's count of digits between.
    bool matches(const std::string& fileName) const;
    // The number n for which name(n) is exactly fileName (no extra zeros, no
    // sign), or nothing.
    std::optional<long long> numberOf(const std::string& fileName) const;
    // What follows the field, such as ".exr".
    const std::string& suffix() const { return suffix_; }
    int padding() const { return padding_; }

private:
    std::string prefix_;
    std::string suffix_;
    int padding_ = 1;
};

// The largest padding a pattern may ask for: longer runs of zeros name no
// more frames.
inline constexpr int kMaxPadding = 18;

}  // namespace nebrix
