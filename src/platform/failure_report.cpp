#include "platform/failure_report.hpp"

#include <backtrace.h>

#include <cstdio>
#include <typeinfo>

#include "platform/failure.hpp"

namespace veldrask {
namespace {

int addFrame(void* data, std::uintptr_t pc, const char* file, int line, const char* function) {
    auto* text = static_cast<std::string*>(data);
    char address[32];
    std::snprintf(address, sizeof address, "0x%zx", static_cast<std::size_t>(pc));
    *text += "  ";
    *text += function ? demangle(function) : std::string(address);
    if (file) {
        *text += " at ";
        *text += file;
        *text += ':';
        *text += std::to_string(line);
    }
    *text += '\n';
    return 0;
}

// libbacktrace reports problems through this callback; dropping them leaves a shorter trace while
// the message is still printed.
void ignoreError(void*, const char*, int) {}

std::string stackTrace(const std::vector<std::uintptr_t>& raisePoint) {
    static backtrace_state* state = backtrace_create_state(nullptr, 0, ignoreError, nullptr);
    std::string text = "Traceback (most recent call first):\n";
    if (!state) return text;
    // Without saved counters the trace shows the stack of the reporting call itself, and the skip
    // of 1 leaves out this function.
    if (raisePoint.empty()) {
        backtrace_full(state, 1, addFrame, ignoreError, &text);
    } else {
        for (std::uintptr_t pc : raisePoint) backtrace_pcinfo(state, pc, addFrame, ignoreError, &text);
    }
    return text;
}

}  // namespace

// The pointer must hold an exception, since rethrowing a null one is undefined. Failure is caught
// before its base std::exception, which would otherwise take it and lose the raise point.
std::string formatFailureReport(const std::exception_ptr& failure) {
    std::string message;
    std::string type;
    std::vector<std::uintptr_t> raisePoint;
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& f) {
        message = f.what();
        type = f.typeName();
        raisePoint = f.raisePoint();
    } catch (const std::exception& e) {
        message = e.what();
        type = demangle(typeid(e).name());
    } catch (...) {
        message = "unknown failure";
        type = "unknown";
    }
    return stackTrace(raisePoint) + "Error: unhandled exception: " + message + " [" + type + "]\n";
}

void reportFailure(const std::exception_ptr& failure) {
    std::string report = formatFailureReport(failure);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::fflush(stderr);
}

}  // namespace veldrask
