/*
 * Builds the one Settings object on first use from two macros; changes made through the reference
 * last.
 */
#include "launcher/settings.hpp"

#ifndef VELDRASK_SOURCE_HOST
#error "VELDRASK_SOURCE_HOST must be defined by the build"
#endif
#ifndef VELDRASK_JAVA_HOST
#error "VELDRASK_JAVA_HOST must be defined by the build"
#endif

namespace veldrask {

Settings& settings() {
    static Settings current{VELDRASK_SOURCE_HOST, VELDRASK_JAVA_HOST};
    return current;
}

}  // namespace veldrask
