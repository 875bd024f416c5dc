// Placeholder until the archive layer lands.
#include "platform/archive.hpp"
#include "platform/failure.hpp"
namespace veldrask::archive {
Format detectFormat(const std::string&) { throw ValueError("archives are not available in this build"); }
void extract(const std::string&, const std::string&, Format) { throw ValueError("archives are not available in this build"); }
}  // namespace veldrask::archive
