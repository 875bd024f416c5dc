/*
 * Gives gzip::inflateWhole files on disk and expects text only from a single complete member whose
 * stated size is right; the other inputs must give an empty result. The members come from the
 * system's gzip program and are then cut, altered or joined to make the rejected cases.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "platform/gzip_inflation.hpp"
#include "support/temp_folder.hpp"

namespace veldrask {
namespace {

using testing::readText;
using testing::TempFolder;
using testing::writeText;

std::string gzipOf(TempFolder& temp, const std::string& text) {
    writeText(temp / "plain", text);
    // The -n option leaves the file name and time out of the header, so the member depends only on
    // the text and the compressor.
    EXPECT_EQ(std::system(("gzip -c -n '" + temp / "plain" + "' > '" + temp / "plain.gz" + "'").c_str()), 0);
    return readText(temp / "plain.gz");
}

std::string withStatedSize(std::string member, std::uint32_t size) {
    // A gzip member ends with its uncompressed length in four bytes, lowest byte first: 0x01020304
    // is stored as 04 03 02 01. The checksum before them stays untouched.
    for (int i = 0; i < 4; ++i) member[member.size() - 4 + i] = static_cast<char>(size >> (8 * i));
    return member;
}

TEST(GzipInflationTest, TakesOnlyOneWholeIntactMember) {
    TempFolder temp;
    std::mt19937 random(3);
    std::string text;
    // A fixed seed and four random letters give a long run of compressed data that is the same in
    // each run.
    for (int i = 0; i < 200000; ++i) text += static_cast<char>('a' + random() % 4);
    const std::string member = gzipOf(temp, text);
    const std::string second = gzipOf(temp, "more");

    writeText(temp / "whole.gz", member);
    auto inflated = gzip::inflateWhole(temp / "whole.gz");
    ASSERT_TRUE(inflated);
    EXPECT_EQ(std::string(static_cast<const char*>(inflated->data()), inflated->size()), text);

    // Every other file is left to the streaming reader.
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string damaged = member;
    // Flips a single bit halfway through, well inside the compressed data, so header and trailer
    // stay intact.
    damaged[member.size() / 2] = static_cast<char>(damaged[member.size() / 2] ^ 0x40);
    // Cutting 9 bytes removes the 8-byte trailer and one byte of compressed data. The size beyond
    // reach is put on the tiny second member, which would have to expand to nearly 4 GiB.
    const Case cases[] = {
        {"empty file", ""},
        {"header alone", member.substr(0, 10)},
        {"cut short", member.substr(0, member.size() - 9)},
        {"damaged inside", damaged},
        {"two members", member + second},
        {"a byte after the member", member + "x"},
        {"stated size too small", withStatedSize(member, static_cast<std::uint32_t>(text.size() - 1))},
        {"stated size too large", withStatedSize(member, static_cast<std::uint32_t>(text.size() + 1))},
        {"stated size beyond what deflate can reach", withStatedSize(second, 0xfffffff0u)},
        {"stated size zero", withStatedSize(member, 0)},
        {"not gzip at all", std::string(4096, 'z')},
    };
    for (const Case& c : cases) {
        writeText(temp / "other.gz", c.bytes);
        EXPECT_FALSE(gzip::inflateWhole(temp / "other.gz")) << c.what;
    }
    // A path that cannot be read as a file gives the same empty result, not an exception.
    EXPECT_FALSE(gzip::inflateWhole(temp / "missing.gz"));
    EXPECT_FALSE(gzip::inflateWhole(temp.path())) << "a folder";
}

}  // namespace
}  // namespace veldrask
