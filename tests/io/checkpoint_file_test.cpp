// Checkpoint files keep every value exactly and refuse anything they did
// not write whole.
#include "nebrix/io/checkpoint_file.hpp"
#include "nebrix/io/file_digest.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "test_files.hpp"

namespace nebrix {
namespace {

// A checkpoint that the writer accepts as it stands: the tests below copy it and spoil one thing
// at a time. The scene digest must stay 64 hex digits, here 60 times 'a' plus four that mix digits
// and letters.
CheckpointFile sample() {
    CheckpointFile c;
    c.sceneSha256 = std::string(60, 'a') + "09fe";
    c.programVersion = "1.2.3";
    c.step = 40;
    // Values whose bits a text or float round trip would lose.
    c.doubles["density"] = {0.1, -0.0, std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(), 1.0 / 3.0, -1e300};
    // An array without values must come back under its name too; the count of names in the round
    // trip test notices if it is dropped.
    c.doubles["empty"] = {};
    // The largest 64-bit integer has no exact double, so it would change if integers passed
    // through one.
    c.integers["counters"] = {0, -1, std::numeric_limits<std::int64_t>::max(), 7};
    // The length is given because the text starts with a zero byte, where a plain C string would
    // end: three raw bytes, a space and "grey" make 8.
    c.bytes["tile"] = std::string("\0\xff\x01 grey", 8);
    return c;
}

TEST(CheckpointFile, KeepsEveryValueToTheBit) {
    test::TempDir dir;
    const CheckpointFile written = sample();
    ASSERT_EQ(writeCheckpoint(dir / "c.nbxc", written), std::nullopt);
    CheckpointFile read;
    ASSERT_EQ(readCheckpoint(dir / "c.nbxc", read), std::nullopt);
    EXPECT_EQ(read.sceneSha256, written.sceneSha256);
    EXPECT_EQ(read.programVersion, written.programVersion);
    EXPECT_EQ(read.step, written.step);
    // Counted before the loop, since looking a name up with [] adds it when it is missing.
    ASSERT_EQ(read.doubles.size(), written.doubles.size());
    for (const auto& [name, values] : written.doubles) {
        ASSERT_EQ(read.doubles[name].size(), values.size()) << name;
        // Compared as bits because == calls -0.0 and 0.0 equal.
        for (std::size_t k = 0; k < values.size(); ++k)
            EXPECT_EQ(std::bit_cast<std::uint64_t>(read.doubles[name][k]), std::bit_cast<std::uint64_t>(values[k]));
    }
    EXPECT_EQ(read.integers, written.integers);
    EXPECT_EQ(read.bytes, written.bytes);
}

TEST(CheckpointFile, RefusesWhatItCannotWriteWhole) {
    // Each entry breaks one rule of an otherwise good checkpoint. The name used twice is
    // "density", which sample() already has among the doubles: names must differ across the kinds
    // of array, not just within one.
    struct Case {
        const char* name;
        void (*spoil)(CheckpointFile&);
    } cases[] = {
        {"a scene digest that is not hex", [](CheckpointFile& c) { c.sceneSha256[3] = 'G'; }},
        {"a short scene digest", [](CheckpointFile& c) { c.sceneSha256.pop_back(); }},
        {"no version", [](CheckpointFile& c) { c.programVersion.clear(); }},
        {"a negative step", [](CheckpointFile& c) { c.step = -1; }},
        {"a name used twice", [](CheckpointFile& c) { c.integers["density"] = {1}; }},
        {"an empty name", [](CheckpointFile& c) { c.bytes.emplace(std::string(), std::string(1, 'x')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that the check for a file below cannot see one left by an
        // earlier case.
        test::TempDir dir;
        CheckpointFile checkpoint = sample();
        c.spoil(checkpoint);
        EXPECT_NE(writeCheckpoint(dir / "c.nbxc", checkpoint), std::nullopt);
        // An error is not enough: nothing may stand under the final name either.
        EXPECT_FALSE(std::filesystem::exists(dir / "c.nbxc"));
    }
}

TEST(CheckpointFile, ADamagedOrForeignFileIsToldAsSuch) {
    test::TempDir dir;
    ASSERT_EQ(writeCheckpoint(dir / "good.nbxc", sample()), std::nullopt);
    const std::string good = test::readFile(dir / "good.nbxc");
    // The message is the part of the error that tells one kind of damage from another. The changed
    // byte lies 8 before the 32-byte digest, so within what the digest covers. The file of format
    // 9 keeps its old digest and must still be called by its format, which means the format is
    // looked at before the checksum.
    struct Case {
        const char* name;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty", "", "is not a checkpoint"},
        {"a picture", "\x89PNG\r\n\x1a\n and more", "is not a checkpoint"},
        {"cut inside the magic", good.substr(0, 5), "is not a checkpoint"},
        {"cut after the magic", good.substr(0, 10), "damaged or cut short"},
        {"cut inside an array", good.substr(0, good.size() / 2), "damaged or cut short"},
        {"cut before the digest's last byte", good.substr(0, good.size() - 1), "damaged or cut short"},
        {"a byte changed in an array", [&] { std::string b = good; b[b.size() - 40] ^= 0x10; return b; }(),
         "checksum does not match"},
        {"another format", [&] { std::string b = good; b[8] = 9; return b; }(), "is of format 9"},
        {"bytes after the digest", good + "x", "damaged or cut short"},
        // Sealed with a digest that fits: a version longer than the writer
        // writes (found by the fuzzer) is refused, not read.
        {"a version too long", [&] {
             // The version's length byte follows 8 bytes of magic, 4 of format and 64 of scene
             // digest, at 76. It holds 5 for "1.2.3", so the rest of the body starts at 82 and
             // ends 32 bytes before the end of the file.
             const std::size_t at = 8 + 4 + 64, length = static_cast<unsigned char>(good[at]);
             std::string body = good.substr(0, at) + char(65) + std::string(65, 'v') +
                                good.substr(at + 1 + length, good.size() - 32 - (at + 1 + length));
             const std::string hex = sha256OfBytes(body);
             // Two hex digits make one byte, so the 64 digits become the 32 raw bytes that close a
             // file.
             for (std::size_t k = 0; k < hex.size(); k += 2) body += char(std::stoi(hex.substr(k, 2), nullptr, 16));
             return body;
         }(), "header is out of bounds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(dir / "c.nbxc", c.bytes);
        CheckpointFile read;
        // Differs from the 40 in the file, so a step taken over before the refusal would show.
        read.step = 99;
        const auto why = readCheckpoint(dir / "c.nbxc", read);
        ASSERT_NE(why, std::nullopt);
        EXPECT_NE(why->find(c.message), std::string::npos) << *why;
        EXPECT_NE(why->find("c.nbxc"), std::string::npos) << *why;
        EXPECT_EQ(read.step, 99) << "a refused file must leave the checkpoint as it was";
    }
    // Larger than the caller's bound, or endless: refused after the bound.
    for (const auto& path : {dir / "good.nbxc", std::string("/dev/zero")}) {
        CheckpointFile read;
        // One byte less than the file needs is already too little. /dev/zero has no magic, yet the
        // size must be the reason given, so the bound is judged before the contents.
        const auto why = readCheckpoint(path, read, good.size() - 1);
        ASSERT_NE(why, std::nullopt) << path;
        EXPECT_NE(why->find("larger than a checkpoint of this run can be"), std::string::npos) << *why;
    }
    // The bound is inclusive: a file of just that size is read.
    CheckpointFile exact;
    EXPECT_EQ(readCheckpoint(dir / "good.nbxc", exact, good.size()), std::nullopt);

    CheckpointFile read;
    const auto missing = readCheckpoint(dir / "none.nbxc", read);
    ASSERT_NE(missing, std::nullopt);
    EXPECT_NE(missing->find("none.nbxc"), std::string::npos);
}

}  // namespace
}  // namespace nebrix
