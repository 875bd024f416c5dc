#include "platform/http_client.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "platform/file_descriptor.hpp"
#include "platform/http_parser.hpp"
#include "platform/http_url.hpp"
#include "platform/tls.hpp"

namespace veldrask::http {
namespace {

// Body bytes go to the file in writes this large: on a fast link every other block.
constexpr std::size_t writeBlockBytes = 2 * downloadBlockBytes;
constexpr const char* defaultUserAgent = "veldrask-http/1.0";

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// ---- header set ---------------------------------------------------------------------------------

void HeaderSet::set(std::string_view name, std::string value) {
    std::string key = asciiLower(name);
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second.assign(1, std::move(value));
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
}

void HeaderSet::add(std::string_view name, std::string value) {
    std::string key = asciiLower(name);
    for (auto& entry : entries_) {
        if (entry.first == key) {
            entry.second.push_back(std::move(value));
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::vector<std::string>{std::move(value)});
}

const std::vector<std::string>* HeaderSet::find(std::string_view name) const {
    std::string key = asciiLower(name);
    for (const auto& entry : entries_)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

const std::string& HeaderSet::value(std::string_view name) const {
    const auto* values = find(name);
    if (!values || values->empty()) throw KeyError("key not found: " + std::string(name));
    return values->front();
}

// ---- connections --------------------------------------------------------------------------------

// One TCP connection with TLS over it, registered with the event loop from its socket's
// creation until close().
class Connection {
public:
    explicit Connection(int fd) : fd_(fd) { eventLoop().registerHandle(fd); }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool isOpen() const { return fd_.valid(); }
    TlsStream& tls() { return *tls_; }
    void startTls(TlsContext& context, const std::string& host) {
        tls_ = std::make_unique<TlsStream>(context, fd_.get(), host);
    }

    void close() {
        if (!fd_.valid()) return;
        if (tls_) tls_->shutdown();
        eventLoop().unregisterHandle(fd_.get());
        fd_.reset();
    }

private:
    FileDescriptor fd_;
    std::unique_ptr<TlsStream> tls_;
};

namespace {

// Connections of clients released without close(): they stay open and registered for the run
// (and are never torn down at exit, when OpenSSL may already have cleaned up).
std::vector<std::shared_ptr<Connection>>& keptConnections() {
    static auto* kept = new std::vector<std::shared_ptr<Connection>>();
    return *kept;
}

std::vector<sockaddr_storage> resolve(const Url& url) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found);
    if (rc == EAI_SYSTEM) raiseOSError(errno, "cannot resolve " + url.host);
    if (rc != 0) throw OSError(rc, std::string(::gai_strerror(rc)) + ": cannot resolve " + url.host);
    std::vector<sockaddr_storage> addresses;
    for (addrinfo* a = found; a; a = a->ai_next) {
        sockaddr_storage address{};
        std::memcpy(&address, a->ai_addr, a->ai_addrlen);
        addresses.push_back(address);
    }
    ::freeaddrinfo(found);
    return addresses;
}

socklen_t lengthOf(const sockaddr_storage& address) {
    return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

// Resolves the host inside this call, then connects (each resolved address in turn) and makes
// the TLS handshake in continuations.
Future<std::shared_ptr<Connection>> openConnection(TlsContext& context, Url url) {
    std::vector<sockaddr_storage> addresses = resolve(url);
    int lastError = EHOSTUNREACH;
    for (const sockaddr_storage& address : addresses) {
        int fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        auto connection = std::make_shared<Connection>(fd);
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        int error = 0;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), lengthOf(address)) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                co_await eventLoop().waitFor(fd, POLLOUT);
                socklen_t size = sizeof error;
                if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
            }
        }
        if (error != 0) {
            lastError = error;
            connection->close();
            continue;
        }
        try {
            connection->startTls(context, url.host);
            co_await connection->tls().handshake();
        } catch (...) {
            connection->close();
            throw;
        }
        co_return connection;
    }
    raiseOSError(lastError, "cannot connect to " + url.authority);
}

std::string requestText(const char* method, const Url& url, const HeaderSet& headers) {
    std::string text;
    text += method;
    text += ' ';
    text += url.target;
    text += " HTTP/1.1\r\nHost: ";
    text += url.authority;
    text += "\r\nConnection: Keep-Alive\r\n";
    for (const auto& [name, values] : headers.entries()) {
        for (const auto& value : values) {
            text += name;
            text += ": ";
            text += value;
            text += "\r\n";
        }
    }
    if (!headers.find("user-agent")) {
        text += "user-agent: ";
        text += defaultUserAgent;
        text += "\r\n";
    }
    text += "\r\n";
    return text;
}

Response responseOf(const ParsedHead& head) {
    Response response;
    response.status = head.status;
    response.reason = head.reason;
    for (const auto& [name, value] : head.fields) response.headers.add(name, value);
    return response;
}

// An answer whose head has been read; its body, if any, has not.
struct Answer {
    ParsedHead head;
    std::shared_ptr<Connection> connection;
    std::string rest;  // bytes that followed the head in the last read
};

}  // namespace

// What a client's requests share; it lives as long as the client or a request still running,
// whichever ends last. A connection still open then is kept open and registered.
struct ClientCore {
    ClientCore(int maxRedirects, TlsContext& tls, const HeaderSet& headers)
        : maxRedirects(maxRedirects), tls(tls), headers(headers) {}
    ~ClientCore() {
        if (connection && connection->isOpen()) keptConnections().push_back(connection);
    }
    ClientCore(const ClientCore&) = delete;
    ClientCore& operator=(const ClientCore&) = delete;

    int maxRedirects;
    TlsContext& tls;
    const HeaderSet& headers;
    std::shared_ptr<Connection> connection;  // the connection of the latest request
};

namespace {

// Reads an answer head; 1xx interim answers are passed over.
Future<ParsedHead> readHead(std::shared_ptr<Connection> connection, std::string& rest) {
    std::string buffer(16 * 1024, '\0');
    HeadParser parser;
    while (true) {
        std::size_t taken = parser.feed(rest);
        rest.erase(0, taken);
        if (parser.complete()) {
            const ParsedHead& head = parser.head();
            if (head.status == 101) throw ProtocolError("unexpected HTTP answer: 101 Switching Protocols");
            if (head.status >= 200) co_return head;
            parser.reset();
            continue;
        }
        std::size_t got = co_await connection->tls().read(buffer.data(), buffer.size());
        if (got == 0) throw ProtocolError("the connection closed before the answer's header block was complete");
        rest.assign(buffer.data(), got);
    }
}

// One request on a new connection; the client's earlier connection ends first.
Future<Answer> exchange(std::shared_ptr<ClientCore> core, Url url, const char* method) {
    if (core->connection) core->connection->close();
    core->connection = nullptr;
    std::shared_ptr<Connection> connection = co_await openConnection(core->tls, url);
    core->connection = connection;
    try {
        co_await connection->tls().write(requestText(method, url, core->headers));
        Answer answer;
        answer.head = co_await readHead(connection, answer.rest);
        answer.connection = connection;
        co_return answer;
    } catch (...) {
        // A connection whose request could not be sent, or whose answer began with a broken
        // head, is in no state to carry another exchange, so it goes even when the caller keeps
        // its client.
        connection->close();
        throw;
    }
}

// Requests the address and follows redirects up to the client's limit; the answer in hand then
// is final, a redirect included.
Future<Answer> fetch(std::shared_ptr<ClientCore> core, std::string address, const char* method) {
    Url url = parseUrl(address);
    for (int redirects = 0;; ++redirects) {
        Answer answer = co_await exchange(core, url, method);
        const std::vector<std::string_view> location = answer.head.values("location");
        if (!isRedirect(answer.head.status) || location.empty() || redirects >= core->maxRedirects) co_return answer;
        std::string next = resolveLocation(url, location.front());
        answer.connection->close();
        url = parseUrl(next);
    }
}

// The file the body goes to, created or truncated on opening.
class FileSink {
public:
    explicit FileSink(const std::string& path)
        : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
        if (!fd_.valid()) raiseOSError(errno, "cannot create " + path);
    }

    void write(std::string_view data) {
        if (int error = writeAll(fd_.get(), data)) raiseOSError(error, "cannot write " + path_);
    }
    void close() {
        if (int error = fd_.close()) raiseOSError(error, "cannot write " + path_);
    }

private:
    std::string path_;
    FileDescriptor fd_;
};

// The progress rule: the first block of a body reports, then a block reports when at least
// one whole second has passed since the previous report; the end brings no report of its own.
class ProgressReporter {
public:
    ProgressReporter(ProgressCallback callback, std::int64_t total) : callback_(std::move(callback)), total_(total) {}

    // Counts a block; returns the callback's future when it is time to report.
    std::optional<Future<void>> block(std::size_t bytes) {
        received_ += static_cast<std::int64_t>(bytes);
        recent_ += static_cast<std::int64_t>(bytes);
        auto now = std::chrono::steady_clock::now();
        if (last_ && std::chrono::duration_cast<std::chrono::seconds>(now - *last_).count() < 1) return std::nullopt;
        last_ = now;
        std::int64_t recent = recent_;
        recent_ = 0;
        if (!callback_) return std::nullopt;
        return callback_(total_, received_, recent);
    }

private:
    ProgressCallback callback_;
    std::int64_t total_;
    std::int64_t received_ = 0;
    std::int64_t recent_ = 0;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

Future<void> streamBody(Answer answer, std::string path, ProgressCallback progress) {
    BodyDecoder decoder = BodyDecoder::forAnswer(answer.head, false);
    FileSink file(path);
    ProgressReporter reporter(std::move(progress), static_cast<std::int64_t>(decoder.declaredLength().value_or(0)));
    std::string pending;  // decoded bytes not yet written
    pending.reserve(writeBlockBytes + downloadBlockBytes);
    std::string buffer(downloadBlockBytes, '\0');
    std::string_view input = answer.rest;
    bool closed = false;
    try {
        while (!decoder.finished()) {
            if (input.empty()) {
                std::size_t got = co_await answer.connection->tls().read(buffer.data(), buffer.size());
                if (got == 0) {
                    closed = true;
                    decoder.endOfInput();
                    break;
                }
                input = std::string_view(buffer.data(), got);
            }
            const std::size_t before = pending.size();
            input.remove_prefix(decoder.decode(input, pending));
            const std::size_t payload = pending.size() - before;
            if (decoder.finished()) input = {};
            if (pending.size() >= writeBlockBytes) {
                file.write(pending);
                pending.clear();
            }
            if (payload == 0) continue;
            if (auto report = reporter.block(payload)) co_await *report;
        }
        file.write(pending);
        file.close();
    } catch (...) {
        // What arrived stays in the file.
        try {
            file.write(pending);
        } catch (...) {
        }
        throw;
    }
    if (closed) answer.connection->close();
}

}  // namespace

// ---- client -------------------------------------------------------------------------------------

struct HttpClient::Impl {
    std::shared_ptr<ClientCore> core;
};

HttpClient::HttpClient(int maxRedirects, TlsContext& tls, const HeaderSet& defaultHeaders)
    : impl_(std::make_unique<Impl>(Impl{std::make_shared<ClientCore>(maxRedirects, tls, defaultHeaders)})) {}

HttpClient::~HttpClient() = default;

Future<Response> HttpClient::head(std::string url) {
    std::shared_ptr<ClientCore> core = impl_->core;
    Answer answer = co_await fetch(core, std::move(url), "HEAD");
    co_return responseOf(answer.head);
}

Future<void> HttpClient::downloadFile(std::string url, std::string path) {
    std::shared_ptr<ClientCore> core = impl_->core;
    ProgressCallback progress = onProgress;
    Answer answer = co_await fetch(core, std::move(url), "GET");
    const int status = answer.head.status;
    if (status >= 400 && status <= 599) {
        answer.connection->close();
        std::string message = std::to_string(status);
        if (!answer.head.reason.empty()) message += " " + answer.head.reason;
        throw HttpStatusError(status, message);
    }
    std::shared_ptr<Connection> connection = answer.connection;
    try {
        co_await streamBody(std::move(answer), std::move(path), std::move(progress));
    } catch (...) {
        connection->close();  // a body that failed leaves the connection of no further use
        throw;
    }
}

void HttpClient::close() {
    auto& connection = impl_->core->connection;
    if (connection) connection->close();
    connection = nullptr;
}

}  // namespace veldrask::http
