#pragma once
#include <string>
#include <vector>

namespace veldrask {

struct LibraryGroup {
    std::vector<std::string> candidates;  // tried in order; the first that loads serves
    std::string name;                     // as the "could not load: " message names the group
};

// Loads one group; on failure writes "could not load: <name>" (with the bad-format line when the
// last candidate was built for another machine) to standard error and returns nullptr.
void* loadLibraryGroup(const LibraryGroup& group);

// The crypto and TLS libraries with the functions the TLS layer calls. Returns 0, or the exit
// code 1 after writing the message of the first failure.
int loadTlsLibraries();

// The TLS libraries, then the OpenGL library; returns as loadTlsLibraries does.
int loadLibraries();

}  // namespace veldrask
