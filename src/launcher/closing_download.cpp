/*
 * Ends a download in a fixed order: take its outcome, show it to the optional hook, close the
 * client, hand the failure back.
 */
#include "launcher/closing_download.hpp"

#include <utility>

namespace veldrask {

std::exception_ptr DownloadThenClose::await_resume() {
    std::exception_ptr transferFailure;
    try {
        transfer_.get();
    } catch (...) {
        // Kept rather than rethrown, so that the hook and the close still run.
        transferFailure = std::current_exception();
    }
    // Calling an empty std::function would throw std::bad_function_call.
    if (beforeClosing_) {
        try {
            beforeClosing_(transferFailure);
        } catch (...) {
            client_.close();
            throw;
        }
    }
    client_.close();
    return transferFailure;
}

DownloadThenClose downloadThenClose(http::HttpClient& client, std::string url, std::string path,
                                    BeforeClosing beforeClosing) {
    return DownloadThenClose(client, client.downloadFile(std::move(url), std::move(path)), std::move(beforeClosing));
}

}  // namespace veldrask
