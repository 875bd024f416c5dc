#pragma once
// Extraction of a whole archive into a destination folder that must not exist yet and whose
// parent must exist. A missing, empty, cut-short or foreign archive fails before the destination
// is created. Anything found wrong after that (data that fails its CRC-32, a gzip member whose
// trailer does not match, a write that fails, such as on a full disk) fails the extraction and
// removes the destination. Absolute, "..", backslash and escaping link entries are rejected, a
// hard link to a link included. Executable bits are kept, but the owner can always read and
// write every file and list, enter and change every folder. A tar.gz is inflated as a stream.
#include <string>

namespace veldrask::archive {

enum class Format { zip, gzipTar };

// The format named by the file's first bytes ("PK\3\4" ZIP, 1f 8b gzip); raises otherwise.
Format detectFormat(const std::string& archivePath);

void extract(const std::string& archivePath, const std::string& destination, Format format);

}  // namespace veldrask::archive
