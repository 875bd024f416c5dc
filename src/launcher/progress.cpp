#include "launcher/progress.hpp"

#include <string_view>

#include "launcher/launcher_state.hpp"

namespace veldrask {
namespace {

// Thousands of a byte count through binary64, truncated toward zero. The quotient's magnitude is
// at most 2^63 / 1000 (about 9.2e15), far inside the int64 range, so the conversion back is defined
// for every count.
std::int64_t thousandsThroughDouble(std::int64_t bytes) {
    return static_cast<std::int64_t>(static_cast<double>(bytes) / 1000.0);
}

Future<void> reportTo(FixedTextBuffer& line, std::int64_t totalBytes, std::int64_t receivedBytes,
                      std::int64_t recentBytes) {
    Promise<void> result;
    superUnsafeSet(line, formatProgress(totalBytes, receivedBytes, recentBytes), statusCapacity);
    result.complete();
    return result.future();
}

}  // namespace

std::string formatProgress(std::int64_t totalBytes, std::int64_t receivedBytes, std::int64_t recentBytes) {
    std::string text;
    text.reserve(64);
    text += std::to_string(thousandsThroughDouble(receivedBytes));
    text += "K/";
    text += std::to_string(thousandsThroughDouble(totalBytes));
    text += "k (";
    text += std::to_string(recentBytes / 1000);  // integer division truncates toward zero
    text += " kbps)";
    return text;
}

Future<void> onJavaChange(std::int64_t totalBytes, std::int64_t receivedBytes, std::int64_t recentBytes) {
    return reportTo(state().javaStatus, totalBytes, receivedBytes, recentBytes);
}

Future<void> onClientChange(std::int64_t totalBytes, std::int64_t receivedBytes, std::int64_t recentBytes) {
    return reportTo(state().clientStatus, totalBytes, receivedBytes, recentBytes);
}

}  // namespace veldrask
