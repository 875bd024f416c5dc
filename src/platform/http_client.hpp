#pragma once
// HTTP/1.1 client over TLS on the event loop. HTTPS only: an address or a redirect that names
// another scheme fails with a ValueError instead of being fetched in the clear.
//
// Host-name resolution blocks inside the call that starts a request, so an unresolvable host
// fails the returned future before the call returns, with nothing registered. The socket is then
// registered with the event loop and everything after runs in continuations inside its polls.
// There are no time-outs.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/failure.hpp"
#include "platform/future.hpp"

namespace veldrask::http {

// The most one read of a body takes: a block, the records at hand gathered up to this size.
// Each block completes in a poll of its own and is handled there (decoded, gathered into the
// next write to the file, reported), so a download of n blocks takes n polls at least.
inline constexpr std::size_t downloadBlockBytes = 256 * 1024;

// A download whose final answer is an error (4xx, 5xx); the message is the status code and the
// reason phrase as received, e.g. "404 Not Found".
class HttpStatusError : public ProtocolError {
public:
    HttpStatusError(int status, std::string message) : ProtocolError(std::move(message)), status_(status) {}
    const char* typeName() const noexcept override { return "HttpStatusError"; }
    int status() const noexcept { return status_; }

private:
    int status_;
};

// Header names compared without regard to ASCII case and stored in lower case; each name keeps
// all its values in arrival order, the first being the header's value.
class HeaderSet {
public:
    void set(std::string_view name, std::string value);  // replaces every value of the name
    void add(std::string_view name, std::string value);
    const std::vector<std::string>* find(std::string_view name) const;
    // The first value; raises KeyError "key not found: <name>" when the name is absent.
    const std::string& value(std::string_view name) const;
    const std::vector<std::pair<std::string, std::vector<std::string>>>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::vector<std::pair<std::string, std::vector<std::string>>> entries_;
};

struct Response {
    int status = 0;
    std::string reason;
    HeaderSet headers;
};

// Called with the declared body length (0 when none), the bytes received so far and those since
// the previous call; the client waits for the returned future before it reads on.
using ProgressCallback =
    std::function<Future<void>(std::int64_t totalBytes, std::int64_t receivedBytes, std::int64_t recentBytes)>;

class TlsContext;

class HttpClient {
public:
    // The header set is referred to, not copied: it must outlive the client.
    HttpClient(int maxRedirects, TlsContext& tls, const HeaderSet& defaultHeaders);
    ~HttpClient();  // drops the client; an open connection stays open and registered
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // The status line and header block of the final answer; reads no body.
    Future<Response> head(std::string url);
    // GET into a file: a final 4xx/5xx answer fails (message "404 Not Found") before the file is
    // created; any other final answer creates or truncates it and streams the body into it.
    Future<void> downloadFile(std::string url, std::string path);
    // Ends the connection when one is open.
    void close();

    ProgressCallback onProgress;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace veldrask::http
