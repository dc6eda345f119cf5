#include "nebrix/io/colour_picture.hpp"

// The browser's build has no LittleCMS: there a profile is not read and the
// picture is taken as sRGB, with a note (ColourManagement below).
#if __has_include(<lcms2.h>)
#include <lcms2.h>
#define NEBRIX_COLOUR_PROFILES 1
#else
#define NEBRIX_COLOUR_PROFILES 0
#endif

#include <algorithm>
#include <cmath>
#include <memory>

#include "nebrix/io/input_file.hpp"
#include "nebrix/io/resample.hpp"
#include "nebrix/io/rgba_picture.hpp"
#include "nebrix/io/picture_limits.hpp"
#include "picture_dispatch.hpp"
#include "picture_input.hpp"

namespace nebrix {

namespace {

// sRGB's transfer function, both ways.
double srgbToLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }
double linearToSrgb(double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055; }

// Every sample of 8 or 16 bits is k / 65535 for a whole k (an 8-bit one k /
// 255 = 257 k / 65535): one table serves both, and a pow per sample is saved.
const std::vector<double>& srgbTable() {
    static const std::vector<double> table = [] {
        std::vector<double> t(65536);
        for (std::size_t k = 0; k < t.size(); ++k) t[k] = srgbToLinear(static_cast<double>(k) / 65535.0);
        return t;
    }();
    return table;
}

double fromSrgb(float v) {
    const double k = std::clamp(std::nearbyint(static_cast<double>(v) * 65535.0), 0.0, 65535.0);
    return srgbTable()[static_cast<std::size_t>(k)];
}

std::uint8_t toLevel(double sum) { return static_cast<std::uint8_t>(std::clamp(std::floor(sum + 0.5), 0.0, 255.0)); }

#if NEBRIX_COLOUR_PROFILES
// LittleCMS in a context of its own, whose complaints about a broken profile
// are dropped (they would go to stderr): the profile is then ignored with a
// note instead.
struct ColourManagement {
    cmsContext context = nullptr;
    cmsHPROFILE in = nullptr, out = nullptr;
    cmsHTRANSFORM transform = nullptr;
    ColourManagement() {
        context = cmsCreateContext(nullptr, nullptr);
        if (context) cmsSetLogErrorHandlerTHR(context, [](cmsContext, cmsUInt32Number, const char*) {});
    }
    ~ColourManagement() {
        if (transform) cmsDeleteTransform(transform);
        if (in) cmsCloseProfile(in);
        if (out) cmsCloseProfile(out);
        if (context) cmsDeleteContext(context);
    }
    ColourManagement(const ColourManagement&) = delete;
    ColourManagement& operator=(const ColourManagement&) = delete;

    // The solver's colours: sRGB's primaries and white, linear.
    cmsHPROFILE linearSrgb() {
        const cmsCIExyY white{0.3127, 0.3290, 1.0};
        const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve* linear = cmsBuildGamma(context, 1.0);
        if (!linear) return nullptr;
        cmsToneCurve* curves[3] = {linear, linear, linear};
        cmsHPROFILE profile = cmsCreateRGBProfileTHR(context, &white, &primaries, curves);
        cmsFreeToneCurve(linear);
        return profile;
    }

    // Sets up the transform from the profile for samples of the layout;
    // returns why the profile cannot be used, or nothing.
    std::optional<std::string> open(const ColourLayout& layout, cmsUInt32Number& inFormat) {
        if (!context) return std::string("LittleCMS cannot start");
        in = cmsOpenProfileFromMemTHR(context, layout.profile.data(), static_cast<cmsUInt32Number>(layout.profile.size()));
        if (!in) return std::string("its ICC profile cannot be read");
        const cmsColorSpaceSignature space = cmsGetColorSpace(in);
        if (layout.channels == 4 && space == cmsSigCmykData) inFormat = TYPE_CMYK_FLT;
        else if (layout.channels == 3 && space == cmsSigRgbData) inFormat = TYPE_RGB_FLT;
        else if (layout.channels == 3 && layout.grey && space == cmsSigGrayData) inFormat = TYPE_GRAY_FLT;
        else return std::string("its ICC profile is not for the picture's colours");
        out = linearSrgb();
        if (!out) return std::string("LittleCMS cannot make linear sRGB");
        transform = cmsCreateTransformTHR(context, in, inFormat, out, TYPE_RGB_FLT, INTENT_RELATIVE_COLORIMETRIC, 0);
        if (!transform) return std::string("its ICC profile cannot be used");
        return std::nullopt;
    }
};
#else
// Without LittleCMS: no transform is ever made, so the readers below take
// every picture as sRGB and CMYK ones are refused.
using cmsUInt32Number = unsigned;
using cmsHTRANSFORM = void*;
constexpr cmsUInt32Number TYPE_GRAY_FLT = 1, TYPE_CMYK_FLT = 2;
inline void cmsDeleteTransform(cmsHTRANSFORM) {}
inline void cmsDoTransform(cmsHTRANSFORM, const void*, void*, cmsUInt32Number) {}
struct ColourManagement {
    cmsHTRANSFORM transform = nullptr;
    std::optional<std::string> open(const ColourLayout&, cmsUInt32Number&) {
        return std::string("its ICC profile is not read here");
    }
};
#endif

// Takes a decoder's colour rows to N x N: coverage, and coverage times
// linear colour, each summed by the area filter.
class ToColourGrid : public ColourRows {
public:
    ToColourGrid(GridSize grid, PictureFit fit) : grid_(grid), fit_(fit) {}

    std::optional<std::string> begin(int width, int height, const ColourLayout& layout) override {
        width_ = width;
        height_ = height;
        layout_ = layout;
        const bool cmyk = layout.channels == 4;
        if (!layout.profile.empty() && !layout.linear) {
            if (auto why = cms_.open(layout, inFormat_)) {
                note_ = *why + "; it was ignored";
                if (cms_.transform) cmsDeleteTransform(cms_.transform);
                cms_.transform = nullptr;
            } else {
                note_ = "colour from its ICC profile";
            }
        }
        if (cmyk && !cms_.transform)
            return std::string("CMYK pictures are not supported without a usable ICC profile") +
                   (layout.profile.empty() ? "" : " (" + note_ + ")") + "; save it as RGB";
        const std::size_t w = static_cast<std::size_t>(width);
        samplesIn_.resize(w * static_cast<std::size_t>(layout.channels));
        linear_.resize(3 * w);
        for (auto& plane : planes_) plane.resize(w);
        sums_.emplace(width, height, grid_, fit_, 4);
        return std::nullopt;
    }

    void row(const float* samples, const double* cover) override {
        const std::size_t w = static_cast<std::size_t>(width_);
        if (cms_.transform) {
            const std::size_t channels = static_cast<std::size_t>(layout_.channels);
            if (inFormat_ == TYPE_GRAY_FLT) {
                for (std::size_t x = 0; x < w; ++x) samplesIn_[x] = samples[3 * x];
            } else {
                // LittleCMS takes floating-point ink as 0..100.
                const float scale = inFormat_ == TYPE_CMYK_FLT ? 100.0f : 1.0f;
                for (std::size_t k = 0; k < w * channels; ++k) samplesIn_[k] = samples[k] * scale;
            }
            cmsDoTransform(cms_.transform, samplesIn_.data(), linear_.data(), static_cast<cmsUInt32Number>(w));
            // Colours beyond sRGB's gamut are taken to its edge.
            for (float& v : linear_) v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
            for (std::size_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) toPlanes(x, k, linear_[3 * x + k]);
        } else if (layout_.linear) {
            for (std::size_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) toPlanes(x, k, samples[3 * x + k]);
        } else {
            for (std::size_t x = 0; x < w; ++x)
                for (int k = 0; k < 3; ++k) toPlanes(x, k, fromSrgb(samples[3 * x + k]));
        }
        for (std::size_t x = 0; x < w; ++x) {
            double c;
            if (cover) c = cover[x];
            else  // CMYK: the grey of the colour it became, as for an RGB picture
                c = 255.0 * luma(linearToSrgb(planes_[1][x]), linearToSrgb(planes_[2][x]), linearToSrgb(planes_[3][x]));
            planes_[0][x] = c;
            for (int k = 1; k < 4; ++k) planes_[k][x] *= c;
        }
        const double* rows[4] = {planes_[0].data(), planes_[1].data(), planes_[2].data(), planes_[3].data()};
        sums_->addRow(rows);
    }

    // Coverage from the summed cover unless levels (the grey reading's
    // bytes) are given; colour is each sum over the cover's.
    void finish(const std::vector<std::uint8_t>* levels, ColourImage& image) {
        const std::size_t cells = static_cast<std::size_t>(grid_.cells());
        // The sums become the colour where they are: at a large N the grid
        // of sums is as large as the image.
        image.coverage.assign(cells, 0.0);
        const std::vector<double>& cover = sums_->sums(0);
        std::vector<double>* colour[3] = {&sums_->sums(1), &sums_->sums(2), &sums_->sums(3)};
        for (std::size_t i = 0; i < cells; ++i) {
            const double coverage = levels ? (*levels)[i] : toLevel(cover[i]);
            image.coverage[i] = coverage;
            const bool some = coverage > 0.0 && cover[i] > 0.0;
            for (int k = 0; k < 3; ++k) {
                double& v = (*colour[k])[i];
                v = some ? v / cover[i] : 0.0;
                if (!layout_.linear) v = std::min(v, 1.0);
                v = std::max(v, 0.0);
            }
        }
        image.red = std::move(*colour[0]);
        image.green = std::move(*colour[1]);
        image.blue = std::move(*colour[2]);
    }

    int width_ = 0, height_ = 0;
    ColourLayout layout_;
    std::string note_;

private:
    void toPlanes(std::size_t x, int k, double v) { planes_[k + 1][x] = v; }

    GridSize grid_;
    PictureFit fit_;
    ColourManagement cms_;
    cmsUInt32Number inFormat_ = 0;
    std::vector<float> samplesIn_, linear_;
    std::vector<double> planes_[4];
    std::optional<AreaSums> sums_;
};

// The grey reading's bytes, for the coverage of a picture without alpha.
class ToGreyGrid : public LumaRows {
public:
    ToGreyGrid(GridSize grid, PictureFit fit) : grid_(grid), fit_(fit) {}
    void begin(int width, int height) override { resampler_.emplace(width, height, grid_, fit_); }
    void row(const double* levels) override { resampler_->addRow(levels); }
    std::vector<std::uint8_t> take() { return resampler_ ? resampler_->take() : std::vector<std::uint8_t>(); }

private:
    GridSize grid_;
    PictureFit fit_;
    std::optional<AreaResampler> resampler_;
};

}  // namespace

std::optional<std::string> loadSolverColourImage(const std::string& role, const std::string& path,
                                                 std::int32_t N, ColourImage& image, std::string& description) {
    return loadSolverColourImage(role, path, GridSize::square(N), PictureFit::Stretch, image, description);
}

std::optional<std::string> loadSolverColourImage(const std::string& role, const std::string& path, GridSize grid,
                                                 PictureFit fit, ColourImage& image, std::string& description) {
    InputFile in;
    if (auto why = in.open(path)) return "cannot open " + role + " image '" + path + "': " + *why + ".";
    PictureInput input;
    if (auto why = readPictureInput(in, grid.cells(), input)) return "cannot read " + role + " image '" + path + "': " + *why + ".";
    if (input.format == PictureFormat::Raw) {
        in.close();
        if (const char* other = input.unread)
            return "cannot read the " + role + " picture " + path + ": it is a " + other +
                   " picture, which is not read (pictures are read as " + kReadPictureFormats + ").";
        // As loadSolverImage gives it; a raw file's smoke is white.
        ColourImage raw;
        raw.coverage.resize(input.bytes.size());
        for (std::size_t k = 0; k < input.bytes.size(); ++k)
            raw.coverage[k] = static_cast<unsigned char>(input.bytes[k]);
        for (auto* channel : {&raw.red, &raw.green, &raw.blue}) {
            channel->resize(raw.coverage.size());
            for (std::size_t k = 0; k < raw.coverage.size(); ++k) (*channel)[k] = raw.coverage[k] > 0.0 ? 1.0 : 0.0;
        }
        image = std::move(raw);
        description = "raw, " + std::to_string(image.coverage.size()) + " bytes, white";
        return std::nullopt;
    }
    // Both readings below take the bytes from memory.
    if (auto why = readStreamedRest(in, input)) return "cannot read " + role + " image '" + path + "': " + *why + ".";
    in.close();
    auto failed = [&](const std::string& why) { return "cannot read the " + role + " picture " + path + ": " + why + "."; };

    ToColourGrid colour(grid, fit);
    std::string warning;
    if (auto why = decodeColourRows(input.bytes, input.format, colour, &warning)) return failed(*why);
    if (colour.width_ <= 0) return failed("the decoder gave no picture");
    // Without alpha, coverage is the grey reading's own level, to the bit:
    // the picture is read once more, as loadSolverImage reads it. A CMYK
    // JPEG, which that reading refuses, takes the grey of its colour.
    const bool fromCover = colour.layout_.alpha || (colour.layout_.channels == 4 && input.format == PictureFormat::Jpeg);
    ColourImage result;
    if (fromCover) {
        colour.finish(nullptr, result);
    } else {
        ToGreyGrid grey(grid, fit);
        if (auto why = decodeRows(input.bytes, input.format, grey, nullptr)) return failed(*why);
        const std::vector<std::uint8_t> levels = grey.take();
        colour.finish(&levels, result);
    }
    image = std::move(result);
    description = std::string(formatName(input.format)) + " " + dimensions(colour.width_, colour.height_);
    description += placementNote(colour.width_, colour.height_, grid, fit);
    description += colour.layout_.alpha ? ", in colour with alpha" : ", in colour";
    if (!colour.note_.empty()) description += " (" + colour.note_ + ")";
    if (!warning.empty()) description += " (the decoder warns: " + warning + ")";
    return std::nullopt;
}

std::optional<std::string> rgbaToSolverColourImage(std::string_view rgba, int width, int height, bool alpha,
                                                   std::int32_t N, ColourImage& image) {
    // Coverage without alpha is the grey reading's level, as for a PNG; it
    // also checks the size and the bytes.
    RawImage levels;
    if (auto why = rgbaToSolverImage(rgba, width, height, N, levels)) return why;
    ToColourGrid colour(GridSize::square(N), PictureFit::Stretch);
    ColourLayout layout;
    layout.alpha = alpha;
    if (auto why = colour.begin(width, height, layout)) return why;
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<float> samples(3 * w);
    std::vector<double> cover(w);
    const auto* p = reinterpret_cast<const unsigned char*>(rgba.data());
    for (int y = 0; y < height; ++y) {
        // As the PNG reader passes an 8-bit row.
        for (std::size_t x = 0; x < w; ++x, p += 4) {
            float v[4];
            for (int k = 0; k < 4; ++k) v[k] = static_cast<float>(p[k]) / 255.0f;
            for (int k = 0; k < 3; ++k) samples[3 * x + static_cast<std::size_t>(k)] = v[k];
            cover[x] = alpha ? 255.0 * v[3] : 255.0 * luma(v[0], v[1], v[2]);
        }
        colour.row(samples.data(), cover.data());
    }
    ColourImage result;
    if (alpha) {
        colour.finish(nullptr, result);
    } else {
        const std::vector<std::uint8_t> bytes(levels.begin(), levels.end());
        colour.finish(&bytes, result);
    }
    image = std::move(result);
    return std::nullopt;
}

}  // namespace nebrix
