/*
 * Opens the crypto, TLS and OpenGL libraries at start-up and fills the shared table of OpenSSL
 * functions that api() returns. loadLibraries works through them in that order and stops at the
 * first library or symbol that is missing, so the table may be left partly filled when it returns
 * 1. The handles are not closed on any path, which keeps the resolved pointers valid.
 */
#include "platform/library_loading.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/openssl_api.hpp"

namespace veldrask {
namespace openssl {
Api& api() {
    static Api functions;
    return functions;
}
}  // namespace openssl

namespace {

// dlopen reports failure only as text, so the cause is recognised by its wording; a null text
// counts as no format error.
bool isBadFormat(const char* error) {
    return error && (std::strstr(error, "wrong ELF class") || std::strstr(error, "invalid ELF header") ||
                     std::strstr(error, "ELF file's machine") || std::strstr(error, "wrong machine"));
}

template <typename Pointer>
bool resolve(void* library, const char* name, Pointer& slot) {
    slot = reinterpret_cast<Pointer>(::dlsym(library, name));
    if (slot) return true;
    std::fprintf(stderr, "could not import: %s\n", name);
    return false;
}

}  // namespace

void* loadLibraryGroup(const LibraryGroup& group) {
    bool badFormat = false;
    for (const auto& candidate : group.candidates) {
        if (void* library = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return library;
        // Overwritten on each failure, so the last candidate alone decides whether the hint is
        // printed.
        badFormat = isBadFormat(::dlerror());
    }
    std::fprintf(stderr, "could not load: %s%s\n", group.name.c_str(),
                 badFormat ? "\n(bad format; library may be wrong architecture)" : "");
    return nullptr;
}

int loadLibraries() {
    auto& functions = openssl::api();

    void* crypto = loadLibraryGroup({{"libcrypto.so.3", "libcrypto.so.1.1"}, "(libcrypto.so.3|libcrypto.so.1.1)"});
    if (!crypto) return 1;
// One list entry serves twice: as text it is the symbol to look up, as a member it is the slot to
// fill.
#define VELDRASK_RESOLVE(name) \
    if (!resolve(crypto, #name, functions.name)) return 1;
    VELDRASK_CRYPTO_FUNCTIONS(VELDRASK_RESOLVE)
#undef VELDRASK_RESOLVE

    void* ssl = loadLibraryGroup({{"libssl.so.3", "libssl.so.1.1"}, "(libssl.so.3|libssl.so.1.1)"});
    if (!ssl) return 1;
#define VELDRASK_RESOLVE(name) \
    if (!resolve(ssl, #name, functions.name)) return 1;
    VELDRASK_SSL_FUNCTIONS(VELDRASK_RESOLVE)
#undef VELDRASK_RESOLVE

    if (!::dlopen("libGL.so.1", RTLD_NOW | RTLD_GLOBAL)) {
        std::fputs("could not load: libGL.so.1\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace veldrask
