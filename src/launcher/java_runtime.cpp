// Placeholder until the Java runtime provisioning lands.
#include "launcher/java_runtime.hpp"
namespace veldrask {
std::string javaRuntimeUrl() { return {}; }
Future<void> getJava() {
    throw ValueError("Java runtime provisioning is not available in this build");
    co_return;
}
}  // namespace veldrask
