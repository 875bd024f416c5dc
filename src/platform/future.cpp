#include "platform/future.hpp"

#include <string_view>

namespace veldrask {

void startInBackground(const Future<void>& operation) {
    operation.then([operation] {
        if (operation.failed()) operation.get();
    });
}

namespace detail {

void raiseWithAsyncTrace(std::exception_ptr& failure, std::string_view step) {
    try {
        std::rethrow_exception(failure);
    } catch (Failure& own) {
        own.addAsyncTrace(step);
        throw;
    } catch (const std::exception& foreign) {
        // Taken in once: the future keeps the taken-in failure, so that every later wait on it
        // (and the waits it passes next) adds to the same section.
        failure = std::make_exception_ptr(ForeignFailure(foreign));
    }
    raiseWithAsyncTrace(failure, step);
}

std::string procedureLabel(const std::source_location& where) {
    std::string_view name = where.function_name();
    // "veldrask::Future<void> veldrask::getJava()" -> "getJava"
    auto open = name.find('(');
    if (open != std::string_view::npos) name = name.substr(0, open);
    auto space = name.rfind(' ');
    if (space != std::string_view::npos) name = name.substr(space + 1);
    auto scope = name.rfind("::");
    if (scope != std::string_view::npos) name = name.substr(scope + 2);
    std::string label(name);
    label += " (";
    std::string_view file = where.file_name();
    auto slash = file.rfind('/');
    label += file.substr(slash == std::string_view::npos ? 0 : slash + 1);
    label += ':';
    label += std::to_string(where.line());
    label += ')';
    return label;
}

}  // namespace detail
}  // namespace veldrask
