// The program's entry: load the TLS and OpenGL libraries, run the launcher, and turn a failure
// that nothing absorbed into the failure report and exit code 1.
#include <exception>

#include "launcher/startup.hpp"
#include "launcher/window.hpp"
#include "platform/failure_report.hpp"
#include "platform/library_loading.hpp"

int main() {
    if (int failed = veldrask::loadLibraries()) return failed;
    try {
        return veldrask::runLauncher();
    } catch (const veldrask::WindowCreationFailed&) {
        return -1;
    } catch (...) {
        veldrask::reportFailure(std::current_exception());
        return 1;
    }
}
