#pragma once
// Archives damaged the ways a download can be, made from intact ones in the test itself: every
// one of them must fail to unpack, and nothing of it may stay installed.
#include <string>
#include <vector>

namespace veldrask::test_support {

struct ZipMember {
    std::string name;  // a trailing "/" makes a folder
    std::string data;
    // Stored as it is, or deflated at level 0: the deflate stream then holds the bytes verbatim,
    // so a byte changed in them still inflates, and only the CRC-32 can tell.
    bool stored = false;
    // When set: made on Windows, with these attributes (1 read-only, 0x10 folder), no Unix mode.
    int dosAttributes = -1;
};

// Writes a ZIP archive with Python's zipfile, members in the order given.
void writeZip(const std::string& path, const std::vector<ZipMember>& members);

// The ZIP's bytes with one byte in the middle of the named member's data changed.
std::string withMemberByteChanged(std::string zip, const std::string& memberName);

// A gzip file's bytes with its last member's trailer changed: the CRC-32, or the length.
std::string withLastCrcChanged(std::string gzip);
std::string withLastLengthChanged(std::string gzip);

// The inflated content of a gzip file compressed again as two members, split in the middle.
std::string asTwoMembers(const std::string& gzipPath);

// The inflated content of a gzip file with 2 MiB of zero bytes after it, compressed again: a tar
// followed by zero blocks, which readers pass over once they have seen the tar's end.
std::string withZeroBlocksAfterTheTar(const std::string& gzipPath);

struct DamagedArchive {
    std::string what;
    std::string bytes;
};

// A tar.gz's damaged forms: trailer CRC-32 changed, length changed; as two members, the second's
// CRC-32 changed; with zero blocks after the tar (which readers pass over), the CRC-32 changed.
std::vector<DamagedArchive> damagedTarGzs(const std::string& tarGzPath);

}  // namespace veldrask::test_support
