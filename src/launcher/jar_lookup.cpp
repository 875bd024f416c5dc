// Placeholder until the jar lookup lands.
#include "launcher/jar_lookup.hpp"
namespace veldrask {
std::string getJarPath() { return {}; }
}  // namespace veldrask
