#include "platform/tls.hpp"

#include <poll.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>

#include "platform/event_loop.hpp"
#include "platform/failure.hpp"
#include "platform/file_system.hpp"
#include "platform/http_url.hpp"
#include "platform/openssl_api.hpp"

namespace veldrask::http {
namespace {

// With read-ahead OpenSSL reads up to this much from the socket at once instead of one record
// (header, then body: two system calls a record without it). It is kept moderate on purpose:
// before each new record OpenSSL moves what is left in this buffer to its front, so a buffer of
// a megabyte copies a download's bytes some thirty times over; 64 KiB costs about one copy.
constexpr long readBufferBytes = 64 * 1024;

// Overrides for the certificate search; an unset member means the real executable folder or the
// real PATH is used.
struct CertificateSearch {
    std::optional<std::string> executableFolder;
    std::optional<std::string> pathVariable;
};

CertificateSearch& certificateSearch() {
    static CertificateSearch search;
    return search;
}

// Never destroyed at exit: OpenSSL's own clean-up may already have run by then.
TlsContext*& defaultContextSlot() {
    static TlsContext* context = nullptr;
    return context;
}

openssl::Api& ssl() { return openssl::api(); }

// The poll events OpenSSL waits for after a step that returned error (SSL_get_error): POLLIN
// for a want-read, POLLOUT for a want-write, 0 when the step did not merely have to wait.
short eventsWanted(int error) {
    if (error == SSL_ERROR_WANT_READ) return POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) return POLLOUT;
    return 0;
}

}  // namespace

// Empties OpenSSL's error queue while joining its entries with "; ", so a second call returns an
// empty text. Whatever needs the queue, such as SSL_get_error, must run before this.
std::string tlsErrorText() {
    std::string text;
    while (unsigned long code = ssl().ERR_get_error()) {
        char buffer[256];
        ssl().ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) text += "; ";
        text += buffer;
    }
    return text;
}

// The folder of the executable wins over the path entries, which are tried from left to right. An
// empty result means that no file was found.
std::string findCertificateAuthorities() {
    const CertificateSearch& search = certificateSearch();
    std::string beside = fs::joinPath(search.executableFolder.value_or(fs::executableFolder()), "cacert.pem");
    if (fs::isPlainFile(beside)) return beside;

    std::string path;
    if (search.pathVariable) {
        path = *search.pathVariable;
    } else if (const char* value = std::getenv("PATH")) {
        path = value;
    }
    if (path.empty()) return {};
    std::string_view rest = path;
    while (true) {
        auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        // An empty entry stands for the current directory: "/a::/b" tries "/a", ".", then "/b".
        std::string candidate = fs::joinPath(folder.empty() ? "." : folder, "cacert.pem");
        if (fs::isPlainFile(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

TlsContext::TlsContext(const std::string& caFile) : caFile_(caFile) {
    // The function pointers are null until loadLibraries has filled the table, so this check comes
    // before the first call through it.
    if (!ssl().SSL_CTX_new) throw TlsError("the TLS library is not loaded");
    // A peer that closes while a request is written must give an error, not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    ssl().OPENSSL_init_ssl(0, nullptr);
    ssl().ERR_clear_error();
    context_ = ssl().SSL_CTX_new(ssl().TLS_client_method());
    if (!context_) throw TlsError("cannot create the TLS context: " + tlsErrorText());
    if (ssl().SSL_CTX_load_verify_locations(context_, caFile.c_str(), nullptr) != 1) {
        std::string why = tlsErrorText();
        // The destructor does not run for an object whose constructor throws, so the context is
        // freed here.
        ssl().SSL_CTX_free(context_);
        throw TlsError("cannot load the trusted certificate authorities of " + caFile + ": " + why);
    }
    // With SSL_VERIFY_PEER a client handshake fails when the server's certificate does not verify;
    // without it the handshake would go on regardless.
    ssl().SSL_CTX_set_verify(context_, SSL_VERIFY_PEER, nullptr);
    ssl().SSL_CTX_ctrl(context_, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
    ssl().SSL_CTX_ctrl(context_, SSL_CTRL_MODE, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
    // Read-ahead can leave received bytes inside OpenSSL while the socket looks idle, so a reader
    // must call SSL_read before it polls.
    ssl().SSL_CTX_ctrl(context_, SSL_CTRL_SET_READ_AHEAD, 1, nullptr);
    ssl().SSL_CTX_set_default_read_buffer_len(context_, readBufferBytes);
}

TlsContext::~TlsContext() {
    if (context_) ssl().SSL_CTX_free(context_);
}

TlsContext& defaultTlsContext() {
    auto& slot = defaultContextSlot();
    if (!slot) {
        std::string caFile = findCertificateAuthorities();
        if (caFile.empty())
            throw TlsError("no trusted certificate authorities: no cacert.pem beside the program or on PATH");
        // If the constructor throws, the slot stays null and the next call searches and tries
        // again.
        slot = new TlsContext(caFile);
    }
    return *slot;
}

TlsStream::TlsStream(TlsContext& context, int fd, const std::string& host) : fd_(fd), host_(host) {
    ssl().ERR_clear_error();
    ssl_ = ssl().SSL_new(context.native());
    if (!ssl_) throw TlsError("cannot create a TLS connection: " + tlsErrorText());
    bool configured = ssl().SSL_set_fd(ssl_, fd) == 1;
    if (isNumericHost(host)) {
        // A numeric host is compared with the IP addresses in the certificate, and no server name
        // is sent.
        configured = configured && ssl().X509_VERIFY_PARAM_set1_ip_asc(ssl().SSL_get0_param(ssl_), host.c_str()) == 1;
    } else {
        // The name serves twice: SSL_set1_host has the certificate checked against it, and the
        // SSL_ctrl call sends it to the server as the server name indication.
        configured = configured && ssl().SSL_set1_host(ssl_, host.c_str()) == 1 &&
                     ssl().SSL_ctrl(ssl_, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
                                    const_cast<char*>(host.c_str())) == 1;
    }
    if (!configured) {
        std::string why = tlsErrorText();
        ssl().SSL_free(ssl_);
        throw TlsError("cannot set up TLS for " + host + ": " + why);
    }
    // SSL_do_handshake has to know which side it plays, so the client role is set before
    // handshake() can run.
    ssl().SSL_set_connect_state(ssl_);
}

// SSL_set_fd does not hand over the descriptor, so the socket stays open here and closing it is
// left to its owner.
TlsStream::~TlsStream() { ssl().SSL_free(ssl_); }

// Turns a failed OpenSSL call into an exception and does not return. SSL_get_error comes first
// because it inspects the error queue that tlsErrorText empties, and errno is saved before later
// calls can change it.
void TlsStream::fail(int result, const char* operation) {
    broken_ = true;
    int error = ssl().SSL_get_error(ssl_, result);
    const int savedErrno = errno;
    std::string queue = tlsErrorText();
    std::string prefix = std::string("TLS ") + operation + " with " + host_ + " failed: ";
    // With nothing queued, errno tells the cases apart: the callers set it to 0 before the call,
    // so 0 here means the connection closed without a system error.
    if (error == SSL_ERROR_SYSCALL && queue.empty()) {
        if (savedErrno != 0) raiseOSError(savedErrno, std::string("TLS ") + operation + " with " + host_);
        throw TlsError(prefix + "the connection was closed");
    }
    if (error == SSL_ERROR_ZERO_RETURN) throw TlsError(prefix + "the connection was closed");
    long verify = ssl().SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK && queue.find("certificate verify failed") != std::string::npos)
        queue += " (" + std::string(ssl().X509_verify_cert_error_string(verify)) + ")";
    throw TlsError(prefix + (queue.empty() ? "error " + std::to_string(error) : queue));
}

// Each step waits for its turn in a poll first, so that no two steps share one.
Future<void> TlsStream::handshake() {
    short wanted = POLLOUT;  // the first step sends the hello
    while (true) {
        co_await eventLoop().waitFor(fd_, wanted);
        ssl().ERR_clear_error();
        errno = 0;
        int result = ssl().SSL_do_handshake(ssl_);
        if (result == 1) co_return;
        wanted = eventsWanted(ssl().SSL_get_error(ssl_, result));
        if (!wanted) fail(result, "handshake");
    }
}

Future<void> TlsStream::readTurn() {
    if (ssl().SSL_has_pending(ssl_) == 1) return eventLoop().waitForTurn(fd_);
    return eventLoop().waitFor(fd_, POLLIN);
}

Future<std::size_t> TlsStream::read(char* buffer, std::size_t capacity) {
    if (!ended_) co_await readTurn();
    std::size_t got = 0;
    while (!ended_ && got < capacity) {
        ssl().ERR_clear_error();
        errno = 0;
        int want = static_cast<int>(std::min<std::size_t>(capacity - got, INT_MAX));
        int result = ssl().SSL_read(ssl_, buffer + got, want);
        if (result > 0) {
            got += static_cast<std::size_t>(result);
            continue;
        }
        int error = ssl().SSL_get_error(ssl_, result);
        if (short wanted = eventsWanted(error)) {
            if (got > 0) break;
            // OpenSSL has used up what it held and waits on the socket, which announces the rest.
            co_await eventLoop().waitFor(fd_, wanted);
        } else if (error == SSL_ERROR_ZERO_RETURN) {
            ended_ = true;  // close_notify
        } else if (error == SSL_ERROR_SYSCALL && ssl().ERR_peek_last_error() == 0 && errno == 0) {
            ended_ = true;  // the peer closed without close_notify (OpenSSL 1.1)
            broken_ = true;
        } else if (error == SSL_ERROR_SSL &&
                   ERR_GET_REASON(ssl().ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ssl().ERR_clear_error();
            ended_ = true;  // the same with OpenSSL 3
            broken_ = true;
        } else {
            fail(result, "read");
        }
    }
    co_return got;
}

Future<void> TlsStream::write(std::string data) {
    std::size_t sent = 0;
    short wanted = POLLOUT;
    while (sent < data.size()) {
        co_await eventLoop().waitFor(fd_, wanted);
        ssl().ERR_clear_error();
        errno = 0;
        int want = static_cast<int>(std::min<std::size_t>(data.size() - sent, INT_MAX));
        int result = ssl().SSL_write(ssl_, data.data() + sent, want);
        if (result > 0) {
            sent += static_cast<std::size_t>(result);
            continue;
        }
        wanted = eventsWanted(ssl().SSL_get_error(ssl_, result));
        if (!wanted) fail(result, "write");
    }
}

// Calls SSL_shutdown once and does not wait for the peer's answer. Setting broken_ makes a second
// call do nothing, and the final clear keeps a failure here out of the next connection's errors.
void TlsStream::shutdown() {
    if (broken_ || ended_) return;
    broken_ = true;
    ssl().ERR_clear_error();
    ssl().SSL_shutdown(ssl_);
    ssl().ERR_clear_error();
}

namespace test_hooks {

// Both values count as set even when empty, so an empty pathVariable keeps PATH from being
// consulted. A default context that already exists is unaffected until dropDefaultTlsContext is
// called.
void setCertificateSearch(std::string executableFolder, std::string pathVariable) {
    certificateSearch() = {std::move(executableFolder), std::move(pathVariable)};
}

void clearCertificateSearch() { certificateSearch() = {}; }

// References obtained earlier from defaultTlsContext dangle after this; the next call to it
// searches and builds anew.
void dropDefaultTlsContext() {
    delete defaultContextSlot();
    defaultContextSlot() = nullptr;
}

}  // namespace test_hooks

}  // namespace veldrask::http
