#include "platform/library_loading.hpp"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "platform/openssl_api.hpp"

// The ELF header of this program, placed by the linker: the machine it was built for.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((visibility("hidden")));

namespace veldrask {
namespace openssl {
Api& api() {
    static Api functions;
    return functions;
}
}  // namespace openssl

namespace {

bool isBadFormatMessage(const char* error) {
    return error && (std::strstr(error, "wrong ELF class") || std::strstr(error, "invalid ELF header") ||
                     std::strstr(error, "ELF file's machine") || std::strstr(error, "wrong machine"));
}

// The folders the loader searches for a bare name, in its order (the library path from the
// environment, then the system's folders).
std::vector<std::string> searchFolders() {
    std::vector<std::string> folders;
    void* self = ::dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (!self || ::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0) return folders;
    auto storage = std::make_unique<std::max_align_t[]>(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(storage.get());
    *info = size;
    if (::dlinfo(self, RTLD_DI_SERINFO, info) != 0) return folders;
    for (unsigned int i = 0; i < info->dls_cnt; ++i) folders.emplace_back(info->dls_serpath[i].dls_name);
    return folders;
}

enum class Build { none, thisMachine, otherMachine };

// What the ELF header at the path says of the machine the file was built for; none when there
// is no such file or it is no ELF file.
Build buildOf(const std::string& path) {
    unsigned char header[sizeof(Elf64_Ehdr)];
    std::ifstream file(path, std::ios::binary);
    if (!file.read(reinterpret_cast<char*>(header), offsetof(Elf64_Ehdr, e_machine) + 2)) return Build::none;
    if (std::memcmp(header, ELFMAG, SELFMAG) != 0) return Build::none;
    const auto* own = reinterpret_cast<const unsigned char*>(&__ehdr_start);
    const bool sameClassAndOrder = header[EI_CLASS] == own[EI_CLASS] && header[EI_DATA] == own[EI_DATA];
    const std::size_t machine = offsetof(Elf64_Ehdr, e_machine);  // the same offset in both classes
    const bool sameMachine = std::memcmp(header + machine, own + machine, 2) == 0;
    return sameClassAndOrder && sameMachine ? Build::thisMachine : Build::otherMachine;
}

// The loader passes over a library built for another machine without a word and, finding no
// other, says only that the library is missing: the files it passed over tell the cause.
bool foundOnlyForOtherMachines(const std::string& candidate) {
    std::vector<std::string> places;
    if (candidate.find('/') != std::string::npos)
        places.push_back(candidate);
    else
        for (const std::string& folder : searchFolders()) places.push_back(folder + "/" + candidate);
    bool other = false;
    for (const std::string& place : places) {
        Build build = buildOf(place);
        if (build == Build::thisMachine) return false;  // taken, and failed for a reason of its own
        other = other || build == Build::otherMachine;
    }
    return other;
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
        badFormat = isBadFormatMessage(::dlerror()) || foundOnlyForOtherMachines(candidate);
    }
    std::fprintf(stderr, "could not load: %s%s\n", group.name.c_str(),
                 badFormat ? "\n(bad format; library may be wrong architecture)" : "");
    return nullptr;
}

int loadTlsLibraries() {
    auto& functions = openssl::api();
    void* library = loadLibraryGroup({{"libcrypto.so.3", "libcrypto.so.1.1"}, "(libcrypto.so.3|libcrypto.so.1.1)"});
    if (!library) return 1;
#define VELDRASK_RESOLVE(name) \
    if (!resolve(library, #name, functions.name)) return 1;
    VELDRASK_CRYPTO_FUNCTIONS(VELDRASK_RESOLVE)
    library = loadLibraryGroup({{"libssl.so.3", "libssl.so.1.1"}, "(libssl.so.3|libssl.so.1.1)"});
    if (!library) return 1;
    VELDRASK_SSL_FUNCTIONS(VELDRASK_RESOLVE)
#undef VELDRASK_RESOLVE
    return 0;
}

int loadLibraries() {
    if (int failed = loadTlsLibraries()) return failed;
    if (!::dlopen("libGL.so.1", RTLD_NOW | RTLD_GLOBAL)) {
        std::fputs("could not load: libGL.so.1\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace veldrask
