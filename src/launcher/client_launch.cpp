// Placeholder until the client launch lands.
#include "launcher/client_launch.hpp"
#include "platform/failure.hpp"
namespace veldrask {
std::string buildLaunchCommand() { return {}; }
void runClient() { throw ValueError("the client launch is not available in this build"); }
}  // namespace veldrask
