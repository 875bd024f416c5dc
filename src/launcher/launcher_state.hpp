#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http_client.hpp"

namespace veldrask {

inline constexpr std::size_t statusCapacity = 255;
inline constexpr std::size_t javaArgsCapacity = 2048;

// Text storage allocated once with a fixed capacity; its text is the bytes before the first NUL.
// The address of its bytes never changes, so the argument field may edit it in place.
class FixedTextBuffer {
public:
    explicit FixedTextBuffer(std::size_t capacity) : bytes_(std::make_unique<char[]>(capacity)), capacity_(capacity) {}

    char* data() { return bytes_.get(); }
    const char* data() const { return bytes_.get(); }
    std::size_t capacity() const { return capacity_; }
    std::string_view text() const;

private:
    std::unique_ptr<char[]> bytes_;  // value-initialised: all NUL
    std::size_t capacity_;
};

// Clears the buffer, then copies at most capacity - 1 bytes of the text.
void superUnsafeSet(FixedTextBuffer& buffer, std::string_view text, std::size_t capacity);

struct Point {
    float x;
    float y;
};

struct LauncherState {
    std::string cache;
    std::string userDir;
    std::string clientDir;
    std::string javaDir;
    bool javaExists = false;
    bool clientExists = false;
    FixedTextBuffer javaStatus{statusCapacity};
    FixedTextBuffer clientStatus{statusCapacity};
    bool downloadingJava = false;
    bool downloadingClient = false;
    std::string clientVersion;
    http::HeaderSet headers;
    FixedTextBuffer javaBuf{javaArgsCapacity};
    Point zeroPos{0.0f, 0.0f};
};

// The one state of the run. Start-up creates it; tests may create a fresh one.
LauncherState& state();
LauncherState& createLauncherState();
void releaseLauncherState();

}  // namespace veldrask
