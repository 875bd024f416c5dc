/*
 * Turns a download's byte counts into status lines; the two callbacks serve as HttpClient's
 * onProgress and return futures that are already complete.
 */
#pragma once
#include <cstdint>
#include <string>

#include "platform/future.hpp"

namespace veldrask {

// "<received/1000>K/<total/1000>k (<recent/1000> kbps)"
std::string formatProgress(std::int64_t totalBytes, std::int64_t receivedBytes, std::int64_t recentBytes);

Future<void> onJavaChange(std::int64_t totalBytes, std::int64_t receivedBytes, std::int64_t recentBytes);
Future<void> onClientChange(std::int64_t totalBytes, std::int64_t receivedBytes, std::int64_t recentBytes);

}  // namespace veldrask
