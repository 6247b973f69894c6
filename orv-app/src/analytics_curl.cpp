// The batch request over libcurl: a fresh handle per batch.
#include <curl/curl.h>
#include <strings.h>

#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "analytics_http.hpp"

namespace lumivo::analytics::http {

namespace {

constexpr const char* kCaBundle = "/etc/ssl/certs/ca-certificates.crt";  // Debian's ca-certificates

// With these two deleters the handle and the header list are freed on each return path of
// post_json.
struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListCleanup {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// The response body is not read: the first byte of it ends the transfer.
std::size_t stop_at_body(char*, std::size_t, std::size_t, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  // Taking 0 of the offered bytes makes libcurl abort with CURLE_WRITE_ERROR; post_json tells this
  // from a real failure by the flag.
  return 0;
}

// A variable that is set but empty counts as unset.
const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

std::expected<void, PostError> post_json(const std::string& url, std::string_view body,
                                         std::chrono::milliseconds timeout) {
  static std::once_flag init;
  // Global initialisation must come before the first handle, and call_once keeps it to one run
  // even with several threads.
  std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, EasyCleanup> curl(curl_easy_init());
  if (!curl) return std::unexpected(PostError{0, "cannot create an HTTP client"});
  std::unique_ptr<curl_slist, ListCleanup> headers(curl_slist_append(nullptr, "content-type: application/json"));
  if (!headers) return std::unexpected(PostError{0, "cannot create an HTTP client"});

  char error[CURL_ERROR_SIZE] = {};
  bool body_started = false;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  // Without this libcurl may use signals for its timeouts, which does not go well with several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_CAINFO, kCaBundle);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // libcurl does not copy the body, so it must outlive the transfer. The size is set explicitly
  // because a string_view need not end in a null byte.
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, stop_at_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body_started);
  // libcurl reads the other proxy variables itself but never upper-case HTTP_PROXY.
  const bool http = url.size() >= 5 && strncasecmp(url.c_str(), "http:", 5) == 0;
  // The lower-case variable wins when both are set, and the upper-case one applies to http URLs
  // alone.
  if (http && env("http_proxy") == nullptr) {
    if (const char* proxy = env("HTTP_PROXY")) curl_easy_setopt(c, CURLOPT_PROXY, proxy);
  }

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A transfer stopped by stop_at_body still counts as answered, since the status came with the
  // headers. A 200 with a body ends in CURLE_WRITE_ERROR and is a success.
  const bool answered = rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && body_started);
  if (!answered || status == 0) {
    std::string text = curl_easy_strerror(rc);
    // The error buffer stays empty when libcurl has no detail to add.
    if (error[0] != '\0') text = fmt::format("{}: {}", text, error);
    return std::unexpected(PostError{0, std::move(text)});
  }
  if (status >= 400) return std::unexpected(PostError{status, fmt::format("HTTP status {}", status)});
  return {};
}

}  // namespace lumivo::analytics::http
