// The HTTP request of the statistics thread (analytics_curl.cpp) and the install id
// (analytics_uuid.cpp).
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace lumivo::analytics::http {

struct PostError {
  long status = 0;   // the response status from 400 up; 0 when no response came
  std::string text;  // what went wrong, for the log
};

// POSTs body to url with "content-type: application/json" and waits at most timeout for
// the whole exchange. Success for a response status below 400. Only http and https URLs,
// no redirects followed; the response body is not read.
std::expected<void, PostError> post_json(const std::string& url, std::string_view body,
                                         std::chrono::milliseconds timeout);

}  // namespace lumivo::analytics::http
