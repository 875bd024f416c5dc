// Placeholder until the progress text lands.
#include "launcher/progress.hpp"
namespace veldrask {
std::string formatProgress(std::int64_t, std::int64_t, std::int64_t) { return {}; }
Future<void> onJavaChange(std::int64_t, std::int64_t, std::int64_t) { return completedFuture(); }
Future<void> onClientChange(std::int64_t, std::int64_t, std::int64_t) { return completedFuture(); }
}  // namespace veldrask
