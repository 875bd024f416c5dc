#include "platform/failure.hpp"

#include <backtrace.h>
#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace veldrask {
namespace {

int collectPc(void* data, std::uintptr_t pc) {
    auto* pcs = static_cast<std::vector<std::uintptr_t>*>(data);
    pcs->push_back(pc);
    // A non-zero return ends the stack walk, which caps the trace at 48 entries.
    return pcs->size() >= 48 ? 1 : 0;
}

backtrace_state* traceState() {
    static backtrace_state* state = backtrace_create_state(nullptr, 0, nullptr, nullptr);
    return state;
}

}  // namespace

Failure::Failure(std::string message) : message_(std::move(message)), shown_(message_) {
    raisePoint_.reserve(48);
    // The skip count of 1 leaves this constructor's own frame out.
    if (auto* state = traceState()) backtrace_simple(state, 1, collectPc, nullptr, &raisePoint_);
}

void Failure::addAsyncTrace(std::string_view step) {
    asyncTrace_.emplace_back(step);
    shown_ = message_;
    shown_ += "\nAsync traceback:\n";
    for (const auto& line : asyncTrace_) {
        shown_ += "  ";
        shown_ += line;
        shown_ += '\n';
    }
    shown_ += "Exception message: ";
    shown_ += message_;
    shown_ += '\n';
}

ForeignFailure::ForeignFailure(const std::exception& original)
    : Defect(original.what()), typeName_(demangle(typeid(original).name())) {}

std::string demangle(const char* mangledName) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangledName, nullptr, nullptr, &status),
                                                    std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(mangledName);
}

void raiseOSError(int errorNumber, std::string_view context) {
    std::string message = std::strerror(errorNumber);
    message += ": ";
    message += context;
    throw OSError(errorNumber, std::move(message));
}

bool isDefect(const std::exception_ptr& failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const Failure& f) {
        return f.isDefect();
    } catch (...) {
        // An exception of a type other than Failure counts as a defect.
        return true;
    }
}

}  // namespace veldrask
