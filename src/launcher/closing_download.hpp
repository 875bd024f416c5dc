#pragma once
// A download whose client is closed once the transfer is over, whatever its outcome.
#include <coroutine>
#include <exception>
#include <functional>
#include <string>
#include <utility>

#include "platform/future.hpp"
#include "platform/http_client.hpp"

namespace veldrask {

// A look at the transfer's outcome (its failure, or none) while the client is still open.
using BeforeClosing = std::function<void(const std::exception_ptr& transferFailure)>;

// `co_await downloadThenClose(client, url, path)` downloads url into the file at path, closes the
// client and gives back the transfer's failure, if any, for the caller to judge. beforeClosing,
// when given, runs first; a failure of its own still closes the client and is raised at the wait.
//
// An awaitable rather than a coroutine of its own, so that the caller goes on straight from the
// transfer, in the same turn of the ready queue, and a failure raised here carries no extra step
// in its async traceback.
class DownloadThenClose {
public:
    DownloadThenClose(http::HttpClient& client, Future<void> transfer, BeforeClosing beforeClosing)
        : client_(client), transfer_(std::move(transfer)), beforeClosing_(std::move(beforeClosing)) {}

    bool await_ready() const { return transfer_.finished(); }
    void await_suspend(std::coroutine_handle<> waiting) const {
        transfer_.then([waiting] { waiting.resume(); });
    }
    std::exception_ptr await_resume();

private:
    http::HttpClient& client_;
    Future<void> transfer_;
    BeforeClosing beforeClosing_;
};

DownloadThenClose downloadThenClose(http::HttpClient& client, std::string url, std::string path,
                                    BeforeClosing beforeClosing = {});

}  // namespace veldrask
