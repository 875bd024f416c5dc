#pragma once
#include <string>
#include <string_view>

#include "platform/future.hpp"

namespace veldrask {

inline constexpr std::string_view latestRunPath = "/Ostrell/quenth-varo/actions/runs/latest";

std::string latestRunUrl();

// The run address named by the "location" header of the newest-run answer.
Future<std::string> getQuenthUrl();
// The run id: the text after the last "/" of the run address.
Future<std::string> getQuenthVersion();
std::string runIdOf(std::string_view runAddress);

}  // namespace veldrask
