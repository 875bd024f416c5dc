#pragma once
// The program's failures: C++ exceptions in two families. Recoverable failures (input and
// output, operating system, protocol, TLS, value and key errors) are what a careful operation may
// catch and go on from; defects (assertion, overflow, and any exception foreign to the program)
// are faults of the program itself.
//
// Each failure keeps the program counters of the place where it was raised, so that the failure
// report can print a stack trace after the stack has unwound. When a failure is re-raised from a
// failed future, its message gains one "Async traceback:" section listing the steps it passed.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace veldrask {

class Failure : public std::exception {
public:
    explicit Failure(std::string message);

    // The message as the failure report shows it: the own message, rewritten once the failure
    // has been re-raised from a future.
    const char* what() const noexcept override { return shown_.c_str(); }
    const std::string& ownMessage() const noexcept { return message_; }
    virtual const char* typeName() const noexcept = 0;
    virtual bool isDefect() const noexcept = 0;

    // Appends one trace line to the async traceback section (creating it on the first call).
    void addAsyncTrace(std::string_view step);
    const std::vector<std::uintptr_t>& raisePoint() const noexcept { return raisePoint_; }

private:
    std::string message_;
    std::string shown_;
    std::vector<std::string> asyncTrace_;
    std::vector<std::uintptr_t> raisePoint_;
};

class RecoverableError : public Failure {
public:
    using Failure::Failure;
    bool isDefect() const noexcept override { return false; }
};

class Defect : public Failure {
public:
    using Failure::Failure;
    bool isDefect() const noexcept override { return true; }
};

#define VELDRASK_FAILURE(Name, Base)                                     \
    class Name : public Base {                                           \
    public:                                                              \
        using Base::Base;                                                \
        const char* typeName() const noexcept override { return #Name; } \
    };

VELDRASK_FAILURE(IOError, RecoverableError)
VELDRASK_FAILURE(ProtocolError, RecoverableError)
VELDRASK_FAILURE(TlsError, RecoverableError)
VELDRASK_FAILURE(ValueError, RecoverableError)
VELDRASK_FAILURE(KeyError, RecoverableError)
VELDRASK_FAILURE(AssertionDefect, Defect)
VELDRASK_FAILURE(OverflowDefect, Defect)
#undef VELDRASK_FAILURE

// An operating-system failure: the system's text for the error number, then the context.
class OSError : public RecoverableError {
public:
    OSError(int errorNumber, std::string message) : RecoverableError(std::move(message)), errorNumber_(errorNumber) {}
    const char* typeName() const noexcept override { return "OSError"; }
    int errorNumber() const noexcept { return errorNumber_; }

private:
    int errorNumber_;
};

// A standard-library exception (std::bad_alloc, std::out_of_range, ...) taken into the program's
// own family when it passes a wait, so that its message can carry the async traceback too. It
// keeps the original's message and type name and, like every foreign exception, is a defect.
class ForeignFailure : public Defect {
public:
    explicit ForeignFailure(const std::exception& original);
    const char* typeName() const noexcept override { return typeName_.c_str(); }

private:
    std::string typeName_;
};

// The readable form of a mangled C++ name; the name itself when it cannot be demangled.
std::string demangle(const char* mangledName);

// Builds an OSError from errno: "<strerror>: <context>".
[[noreturn]] void raiseOSError(int errorNumber, std::string_view context);

// Raises an AssertionDefect naming the failed step when the condition is false.
inline void check(bool condition, std::string_view step) {
    if (!condition) throw AssertionDefect("assertion failed: " + std::string(step));
}

// True when the exception is a defect of the program rather than a recoverable failure.
// Exceptions foreign to the program (std::bad_alloc and the like) count as defects.
bool isDefect(const std::exception_ptr& failure) noexcept;

}  // namespace veldrask
