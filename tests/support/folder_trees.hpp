#pragma once
// Folder trees as extraction may leave them, built and read with the system's own calls rather
// than the launcher's, so that they also serve to check it.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace veldrask::test_support {

// Below the existing folder root, a chain of `depth` folders each named by `nameLength` times
// the letter `letter`, each holding a file "file" whose text is its level. Once filled, the
// folders get folderMode, the deepest first, and the files fileMode.
void makeFolderChain(const std::string& root, int depth, std::size_t nameLength, char letter = 'd',
                     mode_t folderMode = 0755, mode_t fileMode = 0644);

// Every entry below root as "<type> <mode> <relative path>" lines, sorted ("find -printf").
// Paths of any length are read.
std::string treeListing(const std::string& root, bool withModes = true);

}  // namespace veldrask::test_support
