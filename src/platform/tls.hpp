#pragma once
// TLS for the HTTP client, through the OpenSSL functions that start-up loads (openssl_api.hpp).
//
// One context serves the run: peer verification against the trusted certificate authorities of
// cacert.pem (beside the executable, else the first directory on PATH that holds one), TLS 1.2
// at least, read-ahead with a large read buffer so that a download costs few system calls.
// A stream checks the host name (or the numeric address) it was opened for; it sends server
// name indication for a name, never for a numeric address.
#include <cstddef>
#include <memory>
#include <string>

#include "platform/future.hpp"

using SSL_CTX = struct ssl_ctx_st;
using SSL = struct ssl_st;

namespace veldrask::http {

class TlsContext {
public:
    // Loads the authorities of caFile; raises TlsError when they cannot be loaded.
    explicit TlsContext(const std::string& caFile);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* native() const { return context_; }
    const std::string& caFile() const { return caFile_; }

private:
    SSL_CTX* context_ = nullptr;
    std::string caFile_;
};

// The one TLS context of the run, created on first use; its creation fails (TlsError) when no
// cacert.pem is found beside the executable or on PATH, and the next call tries again.
TlsContext& defaultTlsContext();

// The cacert.pem the default context uses: beside the executable, else in the first directory
// on PATH that holds one; empty when there is none.
std::string findCertificateAuthorities();

// The text of OpenSSL's error queue (which it empties), e.g. "error:0A000086:SSL routines::
// certificate verify failed"; empty when the queue is empty.
std::string tlsErrorText();

// TLS over a connected non-blocking socket, driven by the event loop. The socket stays owned by
// the caller; the stream must outlive every operation it has started.
//
// Every step of the handshake, of a read and of a write completes inside a poll of the event
// loop, one step a poll, also when its bytes are already at hand in the socket or in OpenSSL's
// own buffer (those the socket would not announce are handed out by the next poll): on a fast
// link a download thus advances one read a poll, and the frames go on between the reads.
class TlsStream {
public:
    TlsStream(TlsContext& context, int fd, const std::string& host);
    ~TlsStream();
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    // The handshake with the checks of the certificate chain and of the host.
    Future<void> handshake();
    // Whatever has arrived, up to capacity bytes (at least one unless the stream has ended):
    // records are gathered until nothing more is at hand. 0 means the peer has ended the stream,
    // with or without close_notify: whether the data is whole is for the framing to tell.
    Future<std::size_t> read(char* buffer, std::size_t capacity);
    Future<void> write(std::string data);
    // Sends close_notify when the stream is still sound; never waits.
    void shutdown();

private:
    // The poll in which a read starts: the next one when OpenSSL holds bytes, else the one in
    // which the socket has some.
    Future<void> readTurn();
    [[noreturn]] void fail(int result, const char* operation);

    SSL* ssl_ = nullptr;
    int fd_;
    std::string host_;
    bool ended_ = false;
    bool broken_ = false;
};

namespace test_hooks {
// Points the search for cacert.pem at another executable folder and another PATH value.
void setCertificateSearch(std::string executableFolder, std::string pathVariable);
// Back to the real executable folder and PATH.
void clearCertificateSearch();
// Forgets the default context, so that the next defaultTlsContext() creates it again. Only for
// tests: no client may still refer to the old one.
void dropDefaultTlsContext();
}  // namespace test_hooks

}  // namespace veldrask::http
