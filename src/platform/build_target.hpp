#pragma once
// The operating system and processor this program is built for, by the short names that download
// services give platforms.
#include <string_view>

namespace veldrask {

constexpr std::string_view targetOs() {
#if defined(_WIN32)
    return "windows";
#elif defined(__APPLE__)
    return "mac";
#elif defined(__linux__)
    return "linux";
#else
#error "no name for this operating system"
#endif
}

constexpr std::string_view targetArch() {
#if defined(__x86_64__) || defined(_M_X64)
    return "x64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    return "aarch64";
#else
#error "no name for this processor"
#endif
}

}  // namespace veldrask
