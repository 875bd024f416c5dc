/*
 * Holds the run's single LauncherState and fills its fixed-size text buffers. createLauncherState
 * must come before state(), whose check fails otherwise; creating a second state destroys the
 * first and ends the references to it.
 */
#include "launcher/launcher_state.hpp"

#include <algorithm>
#include <cstring>

#include "platform/failure.hpp"

namespace veldrask {
namespace {
std::unique_ptr<LauncherState> current;
}

std::string_view FixedTextBuffer::text() const {
    return std::string_view(bytes_.get(), strnlen(bytes_.get(), capacity_));
}

void superUnsafeSet(FixedTextBuffer& buffer, std::string_view text, std::size_t capacity) {
    // Callers pass the buffer's own capacity; never write past the allocation whatever they pass.
    capacity = std::min(capacity, buffer.capacity());
    if (capacity == 0) return;
    std::memset(buffer.data(), 0, capacity);
    // The last byte stays NUL: a capacity of 255 takes 254 bytes of text.
    std::memcpy(buffer.data(), text.data(), std::min(text.size(), capacity - 1));
}

LauncherState& state() {
    check(current != nullptr, "launcher state used before start-up");
    return *current;
}

LauncherState& createLauncherState() {
    current = std::make_unique<LauncherState>();
    return *current;
}

void releaseLauncherState() { current.reset(); }

}  // namespace veldrask
