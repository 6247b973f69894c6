// A scripted HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for the statistics tests.
// It handles one connection at a time: reads the request, records it, then answers as the
// script says (a status, a reset, garbage, or nothing until the client gives up).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lumivo::test {

// One background thread accepts and answers, while the test's own thread sets the script and waits
// for requests. The script, the fallback and the recorded requests are what the two share, under
// mutex_. A poll in wait_readable watches stop_ next to the socket, so a client that holds its
// connection open cannot block destruction.
class HttpServer {
 public:
  // Status sends a complete small reply, Reset drops the connection without one, Garbage sends
  // bytes with no status line, and Silent keeps the connection open until the client closes it or
  // the server stops.
  enum class How { Status, Reset, Garbage, Silent };
  struct Answer {
    How how = How::Status;
    int status = 200;
  };
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  HttpServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The zeroed sin_port asks the kernel for a free port, and getsockname then reads back which
    // one it chose. If a call fails, no thread starts and port() stays 0.
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    // The eventfd has to exist before the thread starts, since the first wait already polls it.
    // Starting the thread in the body rather than the initialiser list means mutex_ and script_,
    // declared after thread_, are constructed by then.
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    thread_ = std::thread([this] { run(); });
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer() {
    if (thread_.joinable()) {
      // No one reads the eventfd, so it stays readable after this write: a wait inside serve()
      // ends, and so does the next one in run(). The descriptors are closed only after the join,
      // when the thread can no longer poll them.
      const std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (stop_ >= 0) ::close(stop_);
    if (listen_ >= 0) ::close(listen_);
  }

  int port() const { return port_; }
  std::string url(const std::string& path = "/events") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // The answers to the next requests in order; afterwards fallback (else 200).
  void script(std::vector<Answer> answers) { script(std::move(answers), Answer{How::Status, 200}); }
  // Replaces what is left of an earlier script; requests already recorded stay.
  void script(std::vector<Answer> answers, Answer fallback) {
    std::lock_guard lock(mutex_);
    script_.assign(answers.begin(), answers.end());
    fallback_ = fallback;
  }

  // Waits until n requests arrived (at most limit); a copy of all of them.
  std::vector<Request> wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // On a timeout this simply goes on, so the result may hold fewer than n requests and the
    // caller has to check its size. The count runs from construction, not from the last call.
    arrived_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
    return requests_;
  }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for fd to be readable; false when stopped first.
  bool wait_readable(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_, POLLIN, 0}};
    // A poll interrupted by a signal is repeated.
    while (::poll(p, 2, -1) < 0) {
    }
    // Stopping wins when both are ready. A hangup or error on fd also ends the poll and gives
    // true, and the caller's read or accept then reports it.
    return (p[1].revents & POLLIN) == 0;
  }

  void run() {
    while (wait_readable(listen_)) {
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  void serve(int c) {
    std::string data;
    Request req;
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    char buf[65536];
    while (true) {
      if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
        parse_head(data.substr(0, head_end), req);
        // A request without Content-Length has an empty body.
        length = std::stoul(req.headers.count("content-length") ? req.headers["content-length"] : "0");
      }
      // The 4 is the blank line's "\r\n\r\n": with head_end 100 and a length of 5, the request is
      // complete at 109 bytes.
      if (head_end != std::string::npos && data.size() >= head_end + 4 + length) break;
      if (!wait_readable(c)) return;
      const ssize_t n = ::read(c, buf, sizeof buf);
      // A client that leaves before its request is complete is not recorded and uses up no
      // scripted answer.
      if (n <= 0) return;
      data.append(buf, static_cast<std::size_t>(n));
    }
    req.body = data.substr(head_end + 4, length);
    Answer answer;
    {
      // Taking the answer and recording the request under one lock keeps the nth request paired
      // with the nth answer.
      std::lock_guard lock(mutex_);
      if (script_.empty()) {
        answer = fallback_;
      } else {
        answer = script_.front();
        script_.pop_front();
      }
      requests_.push_back(std::move(req));
    }
    // Waiters wake before the answer goes out, so a test can see a Silent request while its client
    // is still waiting.
    arrived_.notify_all();
    switch (answer.how) {
      case How::Status: {
        const std::string r = "HTTP/1.1 " + std::to_string(answer.status) +
                              " Scripted\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        (void)!::write(c, r.data(), r.size());
        break;
      }
      case How::Reset: {
        // Lingering for zero seconds makes the close in run() send a reset instead of an orderly
        // end.
        linger l{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        break;
      }
      case How::Garbage: {
        const std::string r = "\x01\x02 this is not HTTP \xff\r\n\r\n";
        (void)!::write(c, r.data(), r.size());
        break;
      }
      case How::Silent:
        // Input is read and dropped; the loop ends when the client closes, the read fails or the
        // server stops.
        while (wait_readable(c) && ::read(c, buf, sizeof buf) > 0) {
        }
        break;
    }
  }

  static void parse_head(const std::string& head, Request& req) {
    std::size_t pos = head.find("\r\n");
    const std::string line = head.substr(0, pos);
    const auto sp1 = line.find(' ');
    const auto sp2 = line.find(' ', sp1 + 1);
    req.method = line.substr(0, sp1);
    // For "POST /events HTTP/1.1" the blanks are at 4 and 12, so the target is the 7 characters
    // from 5.
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (pos != std::string::npos) {
      const std::size_t start = pos + 2;
      // The last header has no line end after it, as the caller cut the head there; npos then ends
      // the loop once that header is stored.
      pos = head.find("\r\n", start);
      const std::string h = head.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
      const auto colon = h.find(':');
      if (colon == std::string::npos) continue;
      std::string name = h.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
      std::size_t v = colon + 1;
      while (v < h.size() && h[v] == ' ') ++v;
      // A header that is repeated keeps its last value.
      req.headers[name] = h.substr(v);
    }
  }

  int listen_ = -1;
  int stop_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;  // guards the script and the requests
  std::condition_variable arrived_;
  std::deque<Answer> script_;
  Answer fallback_;
  std::vector<Request> requests_;
};

// A loopback port nobody listens on: connections to it are refused.
inline int closed_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

}  // namespace lumivo::test
