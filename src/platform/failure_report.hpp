#pragma once
#include <exception>
#include <string>

namespace veldrask {

// The report of a failure that ended the program: the stack trace of the place where it was
// raised, then "Error: unhandled exception: <message> [<type>]".
std::string formatFailureReport(const std::exception_ptr& failure);
// Writes the report to standard error.
void reportFailure(const std::exception_ptr& failure);

}  // namespace veldrask
