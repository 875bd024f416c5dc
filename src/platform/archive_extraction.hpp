#pragma once
// Extraction of a whole archive into a destination folder that must not exist yet and whose
// parent must exist. A missing, empty, cut-short or foreign archive fails before the destination
// is created; a failure while writing removes the destination. Absolute, "..", backslash and
// escaping link entries are rejected; Unix mode bits are kept.
#include <string>

namespace veldrask::archive {

enum class Format { zip, gzipTar };

// The format named by the file's first bytes ("PK\3\4" ZIP, 1f 8b gzip); raises otherwise.
Format detectFormat(const std::string& archivePath);

void extract(const std::string& archivePath, const std::string& destination, Format format);

}  // namespace veldrask::archive
