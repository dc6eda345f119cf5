#include "nebrix/io/exr_file.hpp"

#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <ImfDoubleAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStringAttribute.h>
#include <ImfVersion.h>
#include <half.h>
#include <libdeflate.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>

#include "nebrix/core/printable.hpp"
#include "nebrix/io/atomic_file.hpp"

namespace nebrix {

namespace {

// The library writes through a stream; this one keeps the bytes in memory,
// so the file itself goes through the atomic writer like every other output.
class MemoryStream : public Imf::OStream {
public:
    explicit MemoryStream(std::string& bytes) : Imf::OStream("memory"), bytes_(bytes) {}

    void write(const char c[], int n) override {
        const std::size_t count = static_cast<std::size_t>(n);
        if (position_ + count > bytes_.size()) bytes_.resize(position_ + count);
        std::memcpy(&bytes_[position_], c, count);
        position_ += count;
    }
    std::uint64_t tellp() override { return position_; }
    // The library seeks back to fill in the offset table; a gap left by a
    // seek forwards would read as zeros.
    void seekp(std::uint64_t position) override {
        position_ = static_cast<std::size_t>(position);
        if (position_ > bytes_.size()) bytes_.resize(position_);
    }

private:
    std::string& bytes_;
    std::size_t position_ = 0;
};

const char* const* channelNames(int channels) {
    static const char* const grey[] = {"Y"};
    static const char* const greyAlpha[] = {"Y", "A"};
    static const char* const rgb[] = {"R", "G", "B"};
    static const char* const rgba[] = {"R", "G", "B", "A"};
    switch (channels) {
        case 1: return grey;
        case 2: return greyAlpha;
        case 3: return rgb;
        default: return rgba;
    }
}

// Floats to halves, rounded to the nearest (ties to even) as Imath's half
// rounds; by the processor's own instruction where it has one (F16C, which
// rounds the same way), since a frame holds half a million samples or more.
#if defined(__x86_64__)
__attribute__((target("avx,f16c"))) void toHalvesF16c(const float* in, half* out, std::size_t count) {
    std::size_t k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m128i packed = _mm256_cvtps_ph(_mm256_loadu_ps(in + k), _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), packed);
    }
    for (; k < count; ++k) out[k] = half(in[k]);
}
#endif

// Left uninitialised until converted: zeroing a frame's worth first cost as
// much as converting it.
std::unique_ptr<half[]> toHalves(const std::vector<float>& samples) {
    std::unique_ptr<half[]> out(new half[samples.size()]);
#if defined(__x86_64__)
    // From CPUID leaf 1 (ECX bits 28 and 29): not every compiler knows "f16c"
    // as a name for __builtin_cpu_supports.
    static const bool f16c = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & (1u << 28)) != 0 && (c & (1u << 29)) != 0 &&
               __builtin_cpu_supports("avx");
    }();
    if (f16c) {
        toHalvesF16c(samples.data(), out.get(), samples.size());
        return out;
    }
#endif
    for (std::size_t k = 0; k < samples.size(); ++k) out[k] = half(samples[k]);
    return out;
}

// zlib's level for ZIP: frames go out as fast as the solver makes them.
constexpr int kZipLevel = 1;

// ZIP blocks are ordinary zlib streams, whoever makes them. OpenEXR's own go
// through zlib, which took half of a frame's time; libdeflate makes them in
// about a third of that, a little smaller, so ZIP frames are written here,
// block by block, as OpenEXR lays them out: the header as the library writes
// it, the offset table, then each block's first row, its size and its bytes.
constexpr int kZipRows = 16;

struct DeflateDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

libdeflate_compressor* compressor() {
    // One per thread: a compressor holds its own tables and is not shared.
    thread_local std::unique_ptr<libdeflate_compressor, DeflateDeleter> c(libdeflate_alloc_compressor(kZipLevel));
    return c.get();
}

void putLittle32(std::string& out, std::uint32_t v) {
    for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
}

void putLittle64(char* at, std::uint64_t v) {
    for (int b = 0; b < 8; ++b) at[b] = static_cast<char>((v >> (8 * b)) & 0xff);
}

// Where the library would mark names longer than 31 bytes in the version field.
bool usesLongNames(const Imf::Header& header) {
    for (auto i = header.begin(); i != header.end(); ++i)
        if (std::strlen(i.name()) >= 32 || std::strlen(i.attribute().typeName()) >= 32) return true;
    for (auto i = header.channels().begin(); i != header.channels().end(); ++i)
        if (std::strlen(i.name()) >= 32) return true;
    return false;
}

// One channel of a row as the file stores it: its samples one after another.
struct ChannelSource {
    const char* base;        // the first row's first sample
    int pixelStep;           // samples from one pixel to the next: 1..4
    std::size_t rowStep;     // bytes from one row to the next
    std::size_t sampleSize;  // 2 (half) or 4 (float)
};

// One channel's row, its samples' even bytes to `even` and odd bytes to
// `odd`, in the file's (little-endian) byte order. The step is a constant
// so the compiler can vectorise the gathering.
template <std::size_t Size, int Step>
void splitRowBy(const char* from, int width, unsigned char*& even, unsigned char*& odd) {
    constexpr std::size_t halfSize = Size / 2;
    const unsigned char* __restrict in = reinterpret_cast<const unsigned char*>(from);
    unsigned char* __restrict e = even;
    unsigned char* __restrict o = odd;
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x)
        for (std::size_t i = 0; i < halfSize; ++i) {
            e[x * halfSize + i] = in[x * Step * Size + 2 * i];
            o[x * halfSize + i] = in[x * Step * Size + 2 * i + 1];
        }
    even += static_cast<std::size_t>(width) * halfSize;
    odd += static_cast<std::size_t>(width) * halfSize;
}

template <std::size_t Size>
void splitRow(const char* from, int step, int width, unsigned char*& even, unsigned char*& odd) {
    switch (step) {
        case 1: return splitRowBy<Size, 1>(from, width, even, odd);
        case 2: return splitRowBy<Size, 2>(from, width, even, odd);
        case 3: return splitRowBy<Size, 3>(from, width, even, odd);
        default: return splitRowBy<Size, 4>(from, width, even, odd);
    }
}

// ZIP as OpenEXR defines it: the block's bytes split into its even and odd
// bytes, each byte replaced by its difference from the one before (plus
// 128), then deflated; a block that would not shrink is stored as it is.
// Samples are 2 or 4 bytes, so each row's even bytes are half of it.
void writeZipPixels(const std::vector<ChannelSource>& channels, int width, int height, std::string& out) {
    const int blocks = (height + kZipRows - 1) / kZipRows;
    const std::size_t tableAt = out.size();
    out.append(static_cast<std::size_t>(blocks) * 8, '\0');
    std::size_t lineBytes = 0;
    for (const ChannelSource& c : channels) lineBytes += c.sampleSize * static_cast<std::size_t>(width);
    std::vector<unsigned char> split(lineBytes * kZipRows), delta(split.size());
    libdeflate_compressor* z = compressor();
    std::vector<unsigned char> packed(libdeflate_zlib_compress_bound(z, split.size()));
    for (int block = 0; block < blocks; ++block) {
        const int first = block * kZipRows;
        const int rows = std::min(kZipRows, height - first);
        const std::size_t size = lineBytes * static_cast<std::size_t>(rows);
        unsigned char* even = split.data();
        unsigned char* odd = split.data() + size / 2;
        for (int y = first; y < first + rows; ++y)
            for (const ChannelSource& c : channels) {
                const char* from = c.base + c.rowStep * static_cast<std::size_t>(y);
                if (c.sampleSize == 2) splitRow<2>(from, c.pixelStep, width, even, odd);
                else splitRow<4>(from, c.pixelStep, width, even, odd);
            }
        delta[0] = split[0];
        for (std::size_t k = 1; k < size; ++k) delta[k] = static_cast<unsigned char>(split[k] - split[k - 1] + 128);
        const std::size_t deflated = libdeflate_zlib_compress(z, delta.data(), size, packed.data(), packed.size());
        const bool shrank = deflated > 0 && deflated < size;
        putLittle64(&out[tableAt + 8 * static_cast<std::size_t>(block)], out.size());
        putLittle32(out, static_cast<std::uint32_t>(first));
        putLittle32(out, static_cast<std::uint32_t>(shrank ? deflated : size));
        if (shrank) {
            out.append(reinterpret_cast<const char*>(packed.data()), deflated);
            continue;
        }
        // Stored: the bytes in their own order again.
        for (std::size_t k = 0; k < size / 2; ++k) {
            out.push_back(static_cast<char>(split[k]));
            out.push_back(static_cast<char>(split[size / 2 + k]));
        }
    }
}

Imf::Compression libraryCompression(ExrCompression c) {
    switch (c) {
        case ExrCompression::Piz: return Imf::PIZ_COMPRESSION;
        case ExrCompression::Dwaa: return Imf::DWAA_COMPRESSION;
        case ExrCompression::None: return Imf::NO_COMPRESSION;
        case ExrCompression::Zip: break;
    }
    return Imf::ZIP_COMPRESSION;
}

}  // namespace

std::optional<ExrPixelType> exrPixelTypeNamed(const std::string& name) {
    if (name == "half") return ExrPixelType::Half;
    if (name == "float") return ExrPixelType::Float;
    return std::nullopt;
}

std::optional<ExrCompression> exrCompressionNamed(const std::string& name) {
    if (name == "zip") return ExrCompression::Zip;
    if (name == "piz") return ExrCompression::Piz;
    if (name == "dwaa") return ExrCompression::Dwaa;
    if (name == "none") return ExrCompression::None;
    return std::nullopt;
}

std::optional<std::string> encodeExr(const FloatPicture& picture, const std::vector<ExrAttribute>& attributes,
                                     std::string& out, const ExrSettings& settings) {
    out.clear();
    if (picture.width <= 0 || picture.height <= 0) return std::string("cannot encode an empty picture as OpenEXR");
    if (picture.channels < 1 || picture.channels > 4)
        return std::string("cannot encode an OpenEXR picture of that many channels");
    if (picture.samples.size() != static_cast<std::size_t>(picture.width) * picture.height * picture.channels)
        return std::string("cannot encode a picture whose samples do not fill it");
    try {
        Imf::Header header(picture.width, picture.height);
        header.compression() = libraryCompression(settings.compression);
        header.zipCompressionLevel() = kZipLevel;
        if (settings.framesPerSecond > 0) Imf::addFramesPerSecond(header, Imf::Rational(settings.framesPerSecond, 1));
        for (const auto& a : attributes) {
            if (const int* i = std::get_if<int>(&a.value)) header.insert(a.name, Imf::IntAttribute(*i));
            else if (const double* d = std::get_if<double>(&a.value)) header.insert(a.name, Imf::DoubleAttribute(*d));
            else header.insert(a.name, Imf::StringAttribute(std::get<std::string>(a.value)));
        }
        const char* const* names = channelNames(picture.channels);
        const std::size_t pixelBytes = sizeof(float) * static_cast<std::size_t>(picture.channels);
        const std::size_t rowBytes = pixelBytes * static_cast<std::size_t>(picture.width);
        Imf::FrameBuffer frame;
        // The library converts pixel types when it reads, not when it
        // writes: halves are handed over as halves, converted all at once.
        const bool halves = settings.pixelType == ExrPixelType::Half;
        const bool alpha = picture.channels == 2 || picture.channels == 4;
        std::unique_ptr<half[]> converted;
        if (halves || alpha) converted = toHalves(picture.samples);
        const std::size_t halfPixel = sizeof(half) * static_cast<std::size_t>(picture.channels);
        std::map<std::string, ChannelSource> sources;
        for (int c = 0; c < picture.channels; ++c) {
            if (halves || std::strcmp(names[c], "A") == 0) {
                header.channels().insert(names[c], Imf::Channel(Imf::HALF));
                char* base = reinterpret_cast<char*>(converted.get() + c);
                frame.insert(names[c], Imf::Slice(Imf::HALF, base, halfPixel,
                                                  halfPixel * static_cast<std::size_t>(picture.width)));
                sources[names[c]] = {base, picture.channels, halfPixel * static_cast<std::size_t>(picture.width), sizeof(half)};
                continue;
            }
            header.channels().insert(names[c], Imf::Channel(Imf::FLOAT));
            char* base = const_cast<char*>(reinterpret_cast<const char*>(picture.samples.data() + c));
            frame.insert(names[c], Imf::Slice(Imf::FLOAT, base, pixelBytes, rowBytes));
            sources[names[c]] = {base, picture.channels, rowBytes, sizeof(float)};
        }
        MemoryStream stream(out);
        if (settings.compression == ExrCompression::Zip && std::endian::native == std::endian::little) {
            // The file's channels in its own (alphabetical) order, samples
            // little-endian as this machine holds them.
            header.sanityCheck();
            std::vector<ChannelSource> ordered;
            for (auto i = header.channels().begin(); i != header.channels().end(); ++i)
                ordered.push_back(sources.at(i.name()));
            putLittle32(out, static_cast<std::uint32_t>(Imf::MAGIC));
            putLittle32(out, static_cast<std::uint32_t>(Imf::EXR_VERSION | (usesLongNames(header) ? Imf::LONG_NAMES_FLAG : 0)));
            stream.seekp(out.size());
            header.writeTo(stream);
            writeZipPixels(ordered, picture.width, picture.height, out);
            return std::nullopt;
        }
        // No worker threads: frames are small and the renderer's own
        // threads are busy with the solver.
        Imf::OutputFile file(stream, header, 0);
        file.setFrameBuffer(frame);
        file.writePixels(picture.height);
    } catch (const std::exception& e) {
        out.clear();
        return "cannot encode the OpenEXR picture (" + printableAscii(e.what()) + ")";
    }
    return std::nullopt;
}

std::optional<std::string> writeExr(const std::string& path, const FloatPicture& picture,
                                    const std::vector<ExrAttribute>& attributes, const ExrSettings& settings) {
    std::string bytes;
    if (auto why = encodeExr(picture, attributes, bytes, settings)) return *why + " for " + path;
    return writeFileAtomically(path, bytes);
}

}  // namespace nebrix
