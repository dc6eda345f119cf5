#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "nebrix/io/raw_image_file.hpp"

namespace nebrix {
namespace {

namespace fs = std::filesystem;

struct RawImageFileTest : ::testing::Test {
    fs::path dir = fs::temp_directory_path() /
                   ("nebrix-raw-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                    "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
    std::string write(const std::string& name, const std::string& bytes) {
        const auto path = dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    }
};

TEST_F(RawImageFileTest, EveryByteIsAPixelUnsigned) {
    const std::string bytes("\x00\x7f\x80\xff\x0d\x0a\x1a\x20", 8);
    const auto path = write("eight.raw", bytes);
    auto file = openRawImage(path);
    ASSERT_TRUE(file.has_value());
    RawImage image{1.0, 2.0, 3.0};
    readRawImage(*file, image);
    EXPECT_EQ(image, (RawImage{0.0, 127.0, 128.0, 255.0, 13.0, 10.0, 26.0, 32.0}));
    EXPECT_EQ(file->get(), nullptr);  // closed
}

TEST_F(RawImageFileTest, LengthIsTheFilesWhateverItIs) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                             std::size_t{200001}}) {
        std::string bytes(size, '\0');
        for (std::size_t k = 0; k < size; ++k) bytes[k] = static_cast<char>(k * 31);
        auto file = openRawImage(write("f.raw", bytes));
        ASSERT_TRUE(file.has_value());
        RawImage image;
        readRawImage(*file, image);
        ASSERT_EQ(image.size(), size);
        for (std::size_t k = 0; k < size; k += 997)
            EXPECT_EQ(image[k], static_cast<double>(static_cast<unsigned char>(k * 31)));
    }
}

TEST_F(RawImageFileTest, WhatCannotBeOpened) {
    EXPECT_FALSE(openRawImage("").has_value());
    EXPECT_FALSE(openRawImage((dir / "missing.raw").string()).has_value());
    EXPECT_FALSE(openRawImage(dir.string()).has_value());
    const auto locked = write("locked.raw", "abc");
    fs::permissions(locked, fs::perms::none);
    if (::geteuid() != 0) {
        EXPECT_FALSE(openRawImage(locked).has_value());
    }
    EXPECT_TRUE(openRawImage(write("name with blanks é.raw", "x")).has_value());
}

}  // namespace
}  // namespace nebrix
