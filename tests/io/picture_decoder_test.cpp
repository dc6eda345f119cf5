// The decoders take their pixel limit from the caller, each before it takes
// pixel memory.
#include "nebrix/io/picture_decoder.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace nebrix {
namespace {

TEST(PictureDecoder, EveryFormatKeepsTheLimitItIsGiven) {
    const std::vector<std::uint8_t> grey(16, 100);
    const struct {
        const char* name;
        PictureFormat format;
        std::string bytes;
    } cases[] = {
        {"PNG", PictureFormat::Png, test::pngBytes(4, 4, 1, grey)},
        {"JPEG", PictureFormat::Jpeg, test::jpegBytes(4, 4, grey)},
        {"PGM", PictureFormat::Pnm, "P5 4 4 255\n" + std::string(grey.begin(), grey.end())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LumaPicture picture;
        const auto refused = decodePicture(c.bytes, c.format, picture, nullptr, 15);
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find("at most 15 pixels"), std::string::npos) << *refused;
        EXPECT_TRUE(picture.values.empty());
        ASSERT_FALSE(decodePicture(c.bytes, c.format, picture, nullptr, 16));
        EXPECT_EQ(picture.values.size(), 16u);
        // A limit above the documented one is held to it.
        ASSERT_FALSE(decodePicture(c.bytes, c.format, picture, nullptr, kMaxPicturePixels * 2));
    }
}

TEST(PictureDecoder, AFormatTheBytesDoNotHoldIsRefused) {
    LumaPicture picture;
    EXPECT_TRUE(decodePicture("not a picture", PictureFormat::Pnm, picture));
    EXPECT_TRUE(decodePicture("not a picture", PictureFormat::Png, picture));
    EXPECT_TRUE(decodePicture("not a picture", PictureFormat::Raw, picture));
}

}  // namespace
}  // namespace nebrix
