// Downloads one HTTPS address into a file with the launcher's HTTP client, driving the event
// loop as the frame loop does. Usage: download_bench <https-url> <file> <cacert.pem>
#include <dlfcn.h>

#include <cstdio>
#include <exception>
#include <string>

#include "platform/event_loop.hpp"
#include "platform/http_client.hpp"
#include "platform/library_loading.hpp"
#include "platform/openssl_api.hpp"
#include "platform/tls.hpp"

namespace {

// Only the TLS libraries, as start-up loads them; the window's OpenGL library is of no use here.
bool loadTls() {
    using namespace veldrask;
    auto& api = openssl::api();
    void* crypto = loadLibraryGroup({{"libcrypto.so.3", "libcrypto.so.1.1"}, "(libcrypto.so.3|libcrypto.so.1.1)"});
    void* ssl = crypto ? loadLibraryGroup({{"libssl.so.3", "libssl.so.1.1"}, "(libssl.so.3|libssl.so.1.1)"}) : nullptr;
    if (!ssl) return false;
    bool ok = true;
#define VELDRASK_RESOLVE_FROM(library, name)                                 \
    api.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name)); \
    ok = ok && api.name;
#define VELDRASK_RESOLVE_CRYPTO(name) VELDRASK_RESOLVE_FROM(crypto, name)
#define VELDRASK_RESOLVE_SSL(name) VELDRASK_RESOLVE_FROM(ssl, name)
    VELDRASK_CRYPTO_FUNCTIONS(VELDRASK_RESOLVE_CRYPTO)
    VELDRASK_SSL_FUNCTIONS(VELDRASK_RESOLVE_SSL)
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace veldrask;
    if (argc != 4) {
        std::fprintf(stderr, "usage: download_bench <https-url> <file> <cacert.pem>\n");
        return 2;
    }
    if (!loadTls()) return 1;
    try {
        http::TlsContext tls(argv[3]);
        http::HeaderSet headers;
        headers.set("User-Agent", "VELDRASK/1.0");
        http::HttpClient client(0, tls, headers);
        Future<void> download = client.downloadFile(argv[1], argv[2]);
        while (!download.finished()) eventLoop().poll(16);
        download.get();
        client.close();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "download failed: %s\n", failure.what());
        return 1;
    }
    return 0;
}
