// Downloads one HTTPS address into a file with the launcher's HTTP client, driving the event
// loop as the frame loop does. Usage: download_bench <https-url> <file> <cacert.pem>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/event_loop.hpp"
#include "platform/http_client.hpp"
#include "platform/library_loading.hpp"
#include "platform/tls.hpp"

int main(int argc, char** argv) {
    using namespace veldrask;
    if (argc != 4) {
        std::fprintf(stderr, "usage: download_bench <https-url> <file> <cacert.pem>\n");
        return 2;
    }
    // Only the TLS libraries: the window's OpenGL library is of no use here.
    if (loadTlsLibraries() != 0) return 1;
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
