#pragma once
// TIFF and OpenEXR pictures written by their own libraries, as a compositor
// exports mattes: for tests of the readers.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <tiffio.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "test_files.hpp"

namespace nebrix::test {

// samples: width * height * channels values, row 0 at the top, of bits (8
// or 16) each. With 2 or 4 channels the last is alpha, unassociated.
inline std::string tiffBytes(const std::string& path, int width, int height, int channels, int bits,
                             const std::vector<std::uint16_t>& samples, std::uint16_t compression = COMPRESSION_NONE) {
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, std::uint16_t(channels));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, std::uint16_t(bits));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, channels >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, std::uint32_t(3));
    if (channels == 2 || channels == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, std::uint16_t(1), extra);
    }
    const std::size_t rowValues = std::size_t(width) * channels;
    std::vector<std::uint8_t> row(rowValues * (bits / 8));
    for (int y = 0; y < height; ++y) {
        for (std::size_t k = 0; k < rowValues; ++k) {
            const std::uint16_t v = samples[y * rowValues + k];
            if (bits == 8) row[k] = static_cast<std::uint8_t>(v);
            else std::memcpy(&row[2 * k], &v, 2);
        }
        TIFFWriteScanline(t, row.data(), std::uint32_t(y), 0);
    }
    TIFFClose(t);
    return readFile(path);
}

// One float plane per channel name, row 0 at the top.
inline std::string exrBytes(const std::string& path, int width, int height,
                            const std::map<std::string, std::vector<float>>& planes) {
    Imf::Header header(width, height);
    Imf::FrameBuffer frame;
    for (const auto& [name, values] : planes) {
        header.channels().insert(name, Imf::Channel(Imf::FLOAT));
        frame.insert(name, Imf::Slice(Imf::FLOAT, (char*)values.data(), sizeof(float), sizeof(float) * width));
    }
    {
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(frame);
        file.writePixels(height);
    }
    return readFile(path);
}

}  // namespace nebrix::test
