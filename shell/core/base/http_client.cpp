/*
 * Wraps one libcurl easy handle per HttpClient for streaming GET requests. http_client configures
 * the handle once, pointing the header, body and progress callbacks at the Impl, which therefore
 * must keep one address; it lives behind a unique_ptr. get resets the per-transfer state, runs
 * curl_easy_perform on the calling thread and maps the outcome to an HttpStreamEnd. Header lines
 * build an HttpHead until the final response head ends; only then is on_head called and body
 * chunks passed to on_chunk. A handler answering Flow::Stop, or keep_waiting returning false,
 * aborts the transfer, which get reports as Stopped.
 */
#include "shell/core/base/http_client.hpp"

#include <curl/curl.h>

#include <charconv>
#include <mutex>

namespace shell::http {
namespace {

// ASCII-only case folding, so header names match regardless of letter case while other bytes must
// match exactly.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// curl hands header lines with their CRLF, which this strips along with spaces and tabs.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// curl_global_init must not run concurrently, so it runs once per process however many clients are
// created.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

}  // namespace

// The first header whose name matches wins; later duplicates are never returned.
std::optional<std::string> HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

struct HttpClient::Impl {
    std::unique_ptr<CURL, EasyDeleter> easy;

    // State of the transfer in progress.
    const HttpStreamHandler* handler = nullptr;
    HttpHead head;
    // Turns true when the final head ends and gates body delivery and trailer skipping.
    bool head_done = false;
    // Marks that the handler, not curl, ended the transfer, so get reports Stopped instead of an
    // error.
    bool stopped = false;
    char errbuf[CURL_ERROR_SIZE] = {};

    // Runs at the start of every get so nothing from an earlier transfer leaks in; clearing errbuf
    // keeps a stale curl message from being reported.
    void reset_transfer(const HttpStreamHandler& h) {
        handler = &h;
        head = HttpHead{};
        head_done = false;
        stopped = false;
        errbuf[0] = '\0';
    }

    // One header line of any response, in order; the empty line ends a head.
    bool on_header_line(std::string_view line) {
        // After the final head, further header lines are trailers and are ignored.
        if (head_done) return true;  // trailers
        // Each status line starts a fresh head, dropping headers of an earlier interim or redirect
        // response; "HTTP/1.1 404 Not Found" gives status 404, and an unparsable code leaves 0.
        if (line.starts_with("HTTP/")) {
            head = HttpHead{};
            const auto space = line.find(' ');
            if (space != std::string_view::npos) {
                const auto code = line.substr(space + 1, 3);
                std::from_chars(code.data(), code.data() + code.size(), head.status);
            }
            return true;
        }
        const auto content = trim(line);
        if (content.empty()) return end_of_head();
        // A line starting with whitespace continues the previous header: its trimmed text is
        // appended after one space.
        if (line.front() == ' ' || line.front() == '\t') {  // folded continuation
            if (!head.headers.empty()) {
                auto& value = head.headers.back().second;
                value += ' ';
                value += content;
            }
            return true;
        }
        const auto colon = content.find(':');
        // Lines without a colon are skipped.
        if (colon == std::string_view::npos) return true;
        head.headers.emplace_back(std::string(trim(content.substr(0, colon))),
                                  std::string(trim(content.substr(colon + 1))));
        return true;
    }

    bool end_of_head() {
        // Interim responses and redirects that the client follows are not the final head.
        if (head.status >= 100 && head.status < 200) return true;
        if (head.status >= 300 && head.status < 400 && head.status != 304) {
            const auto location = head.header("Location");
            if (location && !location->empty()) return true;
        }
        // The length is kept only without Transfer-Encoding and only if the whole value is digits:
        // "12abc" or "" leaves content_length unset.
        if (!head.header("Transfer-Encoding")) {
            if (const auto length = head.header("Content-Length")) {
                std::uint64_t n = 0;
                const auto* end = length->data() + length->size();
                const auto [ptr, ec] = std::from_chars(length->data(), end, n);
                if (ec == std::errc() && ptr == end && !length->empty()) head.content_length = n;
            }
        }
        head_done = true;
        // Returning false makes header_cb return 0, which curl treats as a write failure and
        // aborts.
        if (handler->on_head && handler->on_head(head) == Flow::Stop) {
            stopped = true;
            return false;
        }
        return true;
    }

    bool on_body(std::string_view chunk) {
        // Body bytes arriving before a final head has ended abort the transfer.
        if (!head_done) return false;
        if (handler->on_chunk && handler->on_chunk(chunk) == Flow::Stop) {
            stopped = true;
            return false;
        }
        return true;
    }

    // curl passes size*n bytes; answering any other count tells curl to abort.
    static size_t header_cb(char* data, size_t size, size_t n, void* self) {
        const size_t total = size * n;
        return static_cast<Impl*>(self)->on_header_line(std::string_view(data, total)) ? total : 0;
    }
    static size_t write_cb(char* data, size_t size, size_t n, void* self) {
        const size_t total = size * n;
        return static_cast<Impl*>(self)->on_body(std::string_view(data, total)) ? total : CURL_WRITEFUNC_ERROR;
    }
    // With NOPROGRESS off, curl calls this repeatedly even while no data flows, so the caller can
    // cancel an idle transfer; a non-zero return aborts.
    static int xferinfo_cb(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* impl = static_cast<Impl*>(self);
        if (impl->handler->keep_waiting && !impl->handler->keep_waiting()) {
            impl->stopped = true;
            return 1;
        }
        return 0;
    }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient, std::string> http_client(const Options& options) {
    global_init();
    auto impl = std::make_unique<HttpClient::Impl>();
    impl->easy.reset(curl_easy_init());
    if (!impl->easy) return unexpected(std::string("failed to create the HTTP client"));
    CURL* easy = impl->easy.get();
    CURLcode rc = CURLE_OK;
    // Each option is set only while all earlier ones succeeded, so rc keeps the first failure.
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    set(CURLOPT_USERAGENT, options.user_agent.c_str());
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    // Redirects get the same protocol list, so an https-only client cannot be redirected to plain
    // http.
    const char* protocols = options.https_only ? "https" : "http,https";
    set(CURLOPT_PROTOCOLS_STR, protocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    // With stall_seconds set, a transfer slower than one byte per second for that many seconds
    // fails.
    if (options.stall_seconds) {
        set(CURLOPT_LOW_SPEED_LIMIT, 1L);
        set(CURLOPT_LOW_SPEED_TIME, *options.stall_seconds);
    }
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_HEADERFUNCTION, &HttpClient::Impl::header_cb);
    set(CURLOPT_HEADERDATA, static_cast<void*>(impl.get()));
    set(CURLOPT_WRITEFUNCTION, &HttpClient::Impl::write_cb);
    set(CURLOPT_WRITEDATA, static_cast<void*>(impl.get()));
    set(CURLOPT_XFERINFOFUNCTION, &HttpClient::Impl::xferinfo_cb);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(impl.get()));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_ERRORBUFFER, impl->errbuf);
    if (rc != CURLE_OK) return unexpected(std::string(curl_easy_strerror(rc)));
    return HttpClient(std::move(impl));
}

HttpStreamEnd HttpClient::get(const std::string& url, const HttpStreamHandler& handler) {
    Impl& impl = *impl_;
    impl.reset_transfer(handler);
    CURL* easy = impl.easy.get();
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    CURLcode rc = curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    if (rc == CURLE_OK) rc = curl_easy_perform(easy);
    // The handler belongs to this call only, so the pointer is cleared before returning.
    impl.handler = nullptr;

    // A stop by the handler takes precedence over curl's code, which is then an abort error.
    if (impl.stopped) return {HttpStreamEnd::Stopped, {}};
    if (rc == CURLE_OK) {
        // curl can finish without a final head having ended here; that counts as failing before
        // the head.
        if (!impl.head_done) return {HttpStreamEnd::FailedBeforeHead, "no response", "no response"};
        return {HttpStreamEnd::Complete, {}};
    }
    // curl's detailed errbuf message is preferred, falling back to the generic text, which is also
    // returned separately.
    std::string error = impl.errbuf[0] != '\0' ? std::string(impl.errbuf) : std::string(curl_easy_strerror(rc));
    return {impl.head_done ? HttpStreamEnd::FailedInBody : HttpStreamEnd::FailedBeforeHead, std::move(error),
            curl_easy_strerror(rc)};
}

}  // namespace shell::http
