/*
 * Makes broken archives by building intact ones with external tools and then changing single bytes
 * or fields in memory. ZIP members are found by walking the local headers, gzip trailers by
 * counting back from the end of the file. Where a gzip file needs another layout, it is
 * recompressed first and its trailer changed last, since recompressing would write a correct one.
 */
#include "support/damaged_archives.hpp"

#include <cstdint>
#include <stdexcept>

#include "support/client_artifact.hpp"
#include "support/temp_folder.hpp"

namespace veldrask::test_support {
namespace {

// Reads size bytes, at most 4, lowest first: 0x34 0x12 gives 0x1234. The cast to unsigned char
// keeps bytes from 0x80 up from being sign-extended over the higher ones.
std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int i = 0; i < size; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

std::string withTrailerField(std::string gzip, std::size_t fromEnd, std::uint32_t change) {
    if (gzip.size() < 18) throw std::invalid_argument("not a gzip file");
    std::size_t at = gzip.size() - fromEnd;
    // The sum wraps at 32 bits, so a change of 1 gives a different value even for 0xffffffff,
    // which becomes 0.
    std::uint32_t value = littleEndian(gzip, at, 4) + change;
    for (int i = 0; i < 4; ++i) gzip[at + i] = static_cast<char>(value >> (8 * i));
    return gzip;
}

}  // namespace

void writeZip(const std::string& path, const std::vector<ZipMember>& members) {
    TempFolder work;
    std::string script = "import zipfile\nwith zipfile.ZipFile('" + path + "', 'w') as z:\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        const ZipMember& m = members[i];
        // The data goes through a file, so its bytes need no escaping in the script; path and name
        // are pasted into quoted literals as they are.
        std::string dataFile = work / std::to_string(i);
        writeText(dataFile, m.data);
        script += "    i = zipfile.ZipInfo('" + m.name + "', (2020, 1, 2, 3, 4, 6))\n";
        // The Unix mode sits in the upper 16 bits of the attributes, the DOS flags in the low
        // byte.
        if (m.dosAttributes >= 0)
            script += "    i.create_system = 0; i.external_attr = " + std::to_string(m.dosAttributes) + "\n";
        else
            script += "    i.external_attr = " + std::string(m.name.back() == '/' ? "0o40755" : "0o100644") + " << 16\n";
        script += "    z.writestr(i, open('" + dataFile + "', 'rb').read(), " +
                  (m.stored ? "zipfile.ZIP_STORED" : "zipfile.ZIP_DEFLATED, 0") + ")\n";
    }
    writeText(work / "write.py", script);
    runFixtureCommand("python3 '" + work / "write.py" + "'");
}

std::string withMemberByteChanged(std::string zip, const std::string& memberName) {
    // Local headers: signature, 22 bytes of fields, name length at 26, extra length at 28, name
    // at 30, then the extra field and the data; the compressed size lies at 18.
    for (std::size_t at = zip.find("PK\3\4"); at != std::string::npos; at = zip.find("PK\3\4", at + 4)) {
        std::size_t nameLength = littleEndian(zip, at + 26, 2);
        if (zip.compare(at + 30, nameLength, memberName) != 0) continue;
        std::size_t data = at + 30 + nameLength + littleEndian(zip, at + 28, 2);
        std::size_t size = littleEndian(zip, at + 18, 4);
        // Half of at least 16 is 8 or more, past the 5-byte header that opens a stored deflate
        // block; a change in that header could make inflating itself fail.
        if (size < 16) throw std::invalid_argument("member too small to damage: " + memberName);
        zip[data + size / 2] = static_cast<char>(zip[data + size / 2] ^ 0x20);
        return zip;
    }
    throw std::invalid_argument("no member " + memberName);
}

std::string withLastCrcChanged(std::string gzip) { return withTrailerField(std::move(gzip), 8, 1); }
std::string withLastLengthChanged(std::string gzip) { return withTrailerField(std::move(gzip), 4, 1); }

std::string asTwoMembers(const std::string& gzipPath) {
    TempFolder work;
    runFixtureCommand("gzip -dc '" + gzipPath + "' > '" + work / "plain" + "'");
    std::size_t half = readText(work / "plain").size() / 2;
    // tail counts from 1: of 101 bytes, head takes 1 to 50 and tail starts at 51. Two gzip files
    // joined are one valid file of two members.
    runFixtureCommand("cd '" + work.path() + "' && head -c " + std::to_string(half) + " plain | gzip -n > two.gz" +
                      " && tail -c +" + std::to_string(half + 1) + " plain | gzip -n >> two.gz");
    return readText(work / "two.gz");
}

std::string withZeroBlocksAfterTheTar(const std::string& gzipPath) {
    TempFolder work;
    runFixtureCommand("{ gzip -dc '" + gzipPath + "'; head -c 2097152 /dev/zero; } | gzip -n > '" + work / "padded.gz" +
                      "'");
    return readText(work / "padded.gz");
}

std::vector<DamagedArchive> damagedTarGzs(const std::string& tarGzPath) {
    std::string intact = readText(tarGzPath);
    return {
        {"trailer CRC-32 changed", withLastCrcChanged(intact)},
        {"trailer length changed", withLastLengthChanged(intact)},
        {"second of two members with its CRC-32 changed", withLastCrcChanged(asTwoMembers(tarGzPath))},
        // A reader stops at the tar's end: the trailer lies 2 MiB of zero blocks further on.
        {"zero blocks after the tar, trailer CRC-32 changed", withLastCrcChanged(withZeroBlocksAfterTheTar(tarGzPath))},
    };
}

}  // namespace veldrask::test_support
