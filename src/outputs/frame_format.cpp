/*
 * Turns the command line's words about frames into one checked FrameWriting, or into a sentence
 * saying which option is refused. The format is settled first, from --format, else from the
 * extension of --name, else as PNG; the check of the OpenEXR options, the default names and the
 * alpha come after it because they depend on it. The work is done on a local copy, so a refusal
 * leaves the caller's writing as it was.
 */
#include "nebrix/outputs/frame_format.hpp"

#include <algorithm>
#include <cctype>

namespace nebrix {

namespace {

// tolower is undefined for negative values, which a plain char can hold, hence the unsigned char.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The sizes are compared first, since the subtraction would wrap round for a text shorter than
// end.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Both PNG depths share .png, so a name alone cannot ask for 16 bits; that takes --format png16.
const char* extensionOf(FrameFormat format) { return format == FrameFormat::Exr ? ".exr" : ".png"; }

}  // namespace

std::optional<std::string> resolveFrameWriting(const FrameOptions& options, FrameWriting& writing) {
    FrameWriting w;
    // Stays empty until an option names the format, so that --format png can be told from no
    // format at all.
    std::optional<FrameFormat> format;
    if (!options.format.empty()) {
        const std::string f = lower(options.format);
        if (f == "png") format = FrameFormat::Png;
        else if (f == "png16") format = FrameFormat::Png16;
        else if (f == "exr") format = FrameFormat::Exr;
        else return "--format must be png, png16 or exr (got '" + options.format + "').";
    }
    if (!options.colour.empty()) {
        const auto colour = parseColour(options.colour);
        if (!colour) return "--color must be a colour as six hex digits, such as ff8000 or '#ff8000' (got '" +
                            options.colour + "').";
        w.look.colour = *colour;
    }
    if (options.startNumber < 0 || options.startNumber > kMaxStartNumber)
        return "--start-number must be 0 to " + std::to_string(kMaxStartNumber) + " (got " +
               std::to_string(options.startNumber) + ").";
    w.startNumber = options.startNumber;

    if (!options.namePattern.empty()) {
        if (auto why = SequenceName::parse(options.namePattern, w.names)) return why;
        // The extension says the format when --format does not.
        const std::string suffix = lower(w.names.suffix());
        // The suffix is in lower case by now, so .EXR counts as .exr. With --format png16 a name
        // in .png passes; with --format exr it is refused.
        if (!format) {
            if (endsWith(suffix, ".exr")) format = FrameFormat::Exr;
            else if (endsWith(suffix, ".png")) format = FrameFormat::Png;
            else return "--name '" + options.namePattern + "' must end in .png or .exr, which says the format.";
        } else if (!endsWith(suffix, extensionOf(*format))) {
            return "--name '" + options.namePattern + "' must end in " + extensionOf(*format) + " for --format " +
                   lower(options.format) + ".";
        }
    }
    w.format = format.value_or(FrameFormat::Png);
    if (!options.exrType.empty()) {
        const auto type = exrPixelTypeNamed(lower(options.exrType));
        if (!type) return "--exr-type must be half or float (got '" + options.exrType + "').";
        w.exr.pixelType = *type;
    }
    if (!options.exrCompression.empty()) {
        const auto compression = exrCompressionNamed(lower(options.exrCompression));
        if (!compression)
            return "--exr-compression must be zip, piz, dwaa or none (got '" + options.exrCompression + "').";
        w.exr.compression = *compression;
    }
    // Said for frames that are not OpenEXR, they would do nothing.
    if (w.format != FrameFormat::Exr && (!options.exrType.empty() || !options.exrCompression.empty()))
        return std::string(options.exrType.empty() ? "--exr-compression" : "--exr-type") +
               " is for OpenEXR frames; give --format exr (or a --name ending in .exr).";
    // Needs the settled format: --format exr without --name gives names ending in .exr.
    if (options.namePattern.empty()) w.names = SequenceName::frames(extensionOf(w.format));
    // OpenEXR frames always carry their alpha.
    w.look.alpha = options.alpha || w.format == FrameFormat::Exr;
    writing = w;
    return std::nullopt;
}

}  // namespace nebrix
