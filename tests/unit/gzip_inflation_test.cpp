#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/failure.hpp"
#include "platform/gzip_inflation.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using test_support::readText;
using test_support::TempFolder;
using test_support::writeText;

std::string gzipOf(TempFolder& temp, const std::string& text) {
    writeText(temp / "plain", text);
    // The -n option leaves the file name and time out of the header, so the member depends only on
    // the text and the compressor.
    EXPECT_EQ(std::system(("gzip -c -n '" + temp / "plain" + "' > '" + temp / "plain.gz" + "'").c_str()), 0);
    return readText(temp / "plain.gz");
}

// The member with one of its trailer's little-endian fields (0 the CRC-32, 4 the length) changed.
std::string withTrailerField(std::string member, int field, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) member[member.size() - 8 + field + i] = static_cast<char>(value >> (8 * i));
    return member;
}
std::uint32_t trailerField(const std::string& member, int field) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(member[member.size() - 8 + field + i])} << (8 * i);
    return value;
}
std::string withFlippedByte(std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
    return bytes;
}

std::string inflateAll(const std::string& path) {
    gzip::FileInflater inflater(path);
    std::string out;
    for (std::string_view block = inflater.next(); !block.empty(); block = inflater.next()) out += block;
    EXPECT_TRUE(inflater.next().empty()) << "the end is not kept";
    return out;
}

struct Texts {
    std::string large;  // inflates to many output blocks
    std::string small;
};

Texts sampleTexts() {
    std::mt19937 random(3);
    Texts texts;
    for (int i = 0; i < 3000000; ++i) texts.large += static_cast<char>('a' + random() % 4);
    texts.small = "more text in a second member\n";
    return texts;
}

TEST(GzipInflationTest, InflatesOneOrSeveralMembersAndTrailingZeros) {
    TempFolder temp;
    const Texts texts = sampleTexts();
    const std::string large = gzipOf(temp, texts.large);
    const std::string small = gzipOf(temp, texts.small);
    const std::string empty = gzipOf(temp, "");
    const struct {
        const char* what;
        std::string bytes;
        std::string inflated;
    } cases[] = {
        {"one member", large, texts.large},
        {"three members", small + large + small, texts.small + texts.large + texts.small},
        {"an empty member between two", small + empty + small, texts.small + texts.small},
        {"one member and tape padding", large + std::string(10240, '\0'), texts.large},
        {"two members and tape padding", large + small + std::string(300000, '\0'), texts.large + texts.small},
    };
    for (const auto& c : cases) {
        writeText(temp / "good.gz", c.bytes);
        EXPECT_EQ(inflateAll(temp / "good.gz"), c.inflated) << c.what;
    }
}

// Whatever the damage, and in whichever member, the stream fails: no damaged file is taken as
// whole.
TEST(GzipInflationTest, DamageInAnyMemberFails) {
    TempFolder temp;
    const Texts texts = sampleTexts();
    const std::string large = gzipOf(temp, texts.large);
    const std::string small = gzipOf(temp, texts.small);
    const std::uint32_t crc = trailerField(large, 0);
    const std::uint32_t size = trailerField(large, 4);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty file", ""},
        {"header alone", large.substr(0, 10)},
        {"cut inside the data", large.substr(0, large.size() / 2)},
        {"cut inside the trailer", large.substr(0, large.size() - 3)},
        {"trailer missing", large.substr(0, large.size() - 8)},
        {"damaged inside the data", withFlippedByte(large, large.size() / 2)},
        {"trailer CRC-32 changed", withTrailerField(large, 0, crc ^ 1)},
        {"trailer length one less", withTrailerField(large, 4, size - 1)},
        {"trailer length one more", withTrailerField(large, 4, size + 1)},
        {"second member's CRC-32 changed", large + withTrailerField(small, 0, trailerField(small, 0) ^ 0x80000000u)},
        {"second member's length changed", large + withTrailerField(small, 4, trailerField(small, 4) + 1)},
        {"second member cut short", large + small.substr(0, small.size() - 1)},
        {"second member's magic damaged", large + withFlippedByte(small, 1)},
        {"first member's CRC-32 changed, second whole", withTrailerField(large, 0, crc ^ 1) + small},
        {"bytes after the member", large + "x"},
        {"bytes after tape padding", large + std::string(512, '\0') + "x"},
        {"not gzip at all", std::string(4096, 'z')},
    };
    for (const auto& c : cases) {
        writeText(temp / "bad.gz", c.bytes);
        EXPECT_THROW(inflateAll(temp / "bad.gz"), ValueError) << c.what;
    }
    EXPECT_THROW(gzip::FileInflater(temp / "missing.gz"), OSError);
    EXPECT_THROW(inflateAll(temp.path()), OSError) << "a folder";
}

}  // namespace
}  // namespace veldrask
