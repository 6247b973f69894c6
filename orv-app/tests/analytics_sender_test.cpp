// The statistics thread against a scripted HTTP server on 127.0.0.1.
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include <orv/base/log.hpp>
#include <orv/base/thread.hpp>

#include "app_test_support.hpp"
#include "http_server.hpp"
#include "orv/app/analytics.hpp"

namespace lumivo {
namespace {

namespace json = orv::core::json;
using namespace analytics;
using namespace std::chrono_literals;
using test::eventually;
using test::HttpServer;
using test::read_text;
using test::TempDir;
using test::write_text;

// Default round length for start(). Tests that expect silence sleep for three of these, long
// enough for a further round to show itself.
constexpr auto kPeriod = 150ms;

// The tests compare whole texts, so the keys stand in the byte order the JSON writer uses.
// event_text(7) is {"name":"e","props":{"i":7},"t":7}.
std::string event_text(int i) {
  return R"({"name":"e","props":{"i":)" + std::to_string(i) + R"(},"t":)" + std::to_string(i) + "}";
}

// The range is half open: (7, 8) gives an array with event 7 alone, and an empty range gives [].
std::string events_text(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += (s.empty() ? "" : ",") + event_text(i);
  return "[" + s + "]";
}

// The request body of the events [from, to) for install-1.
std::string body(int from, int to) {
  return R"({"events":)" + events_text(from, to) + R"(,"install":"install-1","version":"0.1.0"})";
}

// The exact content expected in the queue file, with a line break after the last event as well.
std::string queue_lines(int from, int to) {
  std::string s;
  for (int i = from; i < to; ++i) s += event_text(i) + "\n";
  return s;
}

// Dereferencing the parse result without a check is fine because event_text builds valid JSON for
// every int.
json::Value event(int i) { return *json::parse(event_text(i)); }

// Debug lines of lumivo::analytics, collected while the test runs.
class LogCapture {
 public:
  // The sink keeps a reference to out_, so out_ has to stay declared before sink_: it is then
  // built first and destroyed last.
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    auto& log = orv::log::get("lumivo::analytics");
    old_level_ = log.level();
    log.sinks().push_back(sink_);
    // Debug lines pass only with the logger at this level; the old level is put back in the
    // destructor because the logger is shared by the process.
    log.set_level(spdlog::level::debug);
    // The bare message without time or level lets count() match a prefix at the start of a line.
    sink_->set_pattern("%v");
  }
  ~LogCapture() {
    auto& log = orv::log::get("lumivo::analytics");
    // Removes the last sink, which is this one only as long as nobody else has added a sink since
    // the constructor.
    log.sinks().pop_back();
    log.set_level(old_level_);
  }
  std::string text() {
    sink_->flush();
    std::lock_guard lock(mutex_);
    return out_.str();
  }
  // Lines starting with prefix.
  int count(std::string_view prefix) {
    std::istringstream in(text());
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with(prefix);
    return n;
  }

 private:
  std::mutex mutex_;
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  spdlog::level::level_enum old_level_;
};

// One `orv-analytics` thread over a test folder; the channel closes when dropped.
class SenderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy set in the developer's environment would divert the requests meant for the local
    // server. The proxy test sets its own variable after this has run, and the next SetUp clears
    // it again.
    for (const char* v :
         {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
      ::unsetenv(v);
    }
  }
  // The thread has to be joined before the fixture's members go, since destroying a joinable
  // std::thread terminates the program.
  void TearDown() override { stop(); }

  // Starts the thread with the events [0, pending) queued and their file written.
  void start(const std::string& endpoint, int pending, std::string install = "install-1",
             std::chrono::milliseconds period = kPeriod, std::chrono::milliseconds timeout = 2000ms) {
    auto [tx, rx] = orv::channel<AnalyticsMsg>();
    tx_ = std::move(tx);
    SenderState st;
    st.rx = std::move(rx);
    st.endpoint = endpoint;
    st.install = std::move(install);
    // With pending 0 the file is left as it is, so a test can write its own content before calling
    // start(). load_queue then reads whatever is there.
    if (pending > 0) write_text(queue_file(), queue_lines(0, pending));
    st.queue = load_queue(queue_file());
    st.period = period;
    st.timeout = timeout;
    thread_ = orv::base::spawn("orv-analytics", sender_thread, std::move(st));
  }
  void stop() {
    // Closing the channel is what ends the thread, so it comes before the join, which could
    // otherwise wait forever. The joinable check allows TearDown to call this again after a test
    // has done so.
    tx_.reset();
    if (thread_.joinable()) thread_.join();
  }
  std::filesystem::path queue_file() const { return dir_ / "analytics-queue.jsonl"; }
  // The marker keeps a missing file apart from an empty one in comparisons and failure output.
  std::string queue() const { return read_text(queue_file()).value_or("<none>"); }

  TempDir dir_;
  orv::Sender<AnalyticsMsg> tx_;
  std::thread thread_;
  HttpServer server_;
};

TEST_F(SenderFixture, PostsTheBatchBodyWithOnlyTheJsonContentType) {
  server_.script({{HttpServer::How::Status, 200}});
  start(server_.url(), 3);
  const auto reqs = server_.wait_for(1);
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/events");
  EXPECT_EQ(r.body, body(0, 3));
  EXPECT_EQ(r.headers.at("content-type"), "application/json");
  std::set<std::string> names;
  for (const auto& [name, value] : r.headers) names.insert(name);
  // Compares the full set of names, so an extra header such as a user agent fails the test.
  EXPECT_EQ(names, (std::set<std::string>{"host", "accept", "content-length", "content-type"}));
  // The server sees the request before the thread has handled the reply and deleted the file,
  // hence the polling.
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(queue_file()); }));
}

TEST_F(SenderFixture, PendingEventsGoOutInBatchesOfFiftyBackToBack) {
  // 120 events make batches of 50, 50 and 20.
  start(server_.url(), 120);
  const auto reqs = server_.wait_for(3);
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].body, body(0, 50));
  EXPECT_EQ(reqs[1].body, body(50, 100));
  EXPECT_EQ(reqs[2].body, body(100, 120));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(queue_file()); }));
  std::this_thread::sleep_for(3 * kPeriod);
  EXPECT_EQ(server_.requests().size(), 3u);  // nothing left to send
}

TEST_F(SenderFixture, BatchesOfFiftyBackToBackAndAFailureWaitsForTheNextRound) {
  LogCapture log;
  // The first batch succeeds and the second fails, which has to end the round before the last 20
  // events are tried.
  server_.script({{HttpServer::How::Status, 200}, {HttpServer::How::Status, 503}});
  start(server_.url(), 120);
  auto reqs = server_.wait_for(2);
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, body(0, 50));
  EXPECT_EQ(reqs[1].body, body(50, 100));
  // Only the accepted 50 have left the file; the 70 others, including the failed batch, are still
  // there.
  EXPECT_TRUE(eventually([&] { return queue() == queue_lines(50, 120); })) << queue();
  EXPECT_TRUE(eventually([&] { return log.count("analytics not sent, will retry: HTTP status 503") == 1; }));

  reqs = server_.wait_for(4);
  ASSERT_EQ(reqs.size(), 4u);
  // The next round repeats the failed batch unchanged before it moves on to the rest.
  EXPECT_EQ(reqs[2].body, reqs[1].body);
  EXPECT_EQ(reqs[3].body, body(100, 120));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(queue_file()); }));
}

TEST_F(SenderFixture, ClientErrorsDiscardTheBatchTooManyRequestsAndServerErrorsKeepIt) {
  struct Case {
    int status;
    bool kept;
  };
  for (const Case c :
       {Case{400, false}, Case{404, false}, Case{302, false}, Case{429, true}, Case{500, true}, Case{503, true}}) {
    SCOPED_TRACE(c.status);
    HttpServer server;
    server.script({{HttpServer::How::Status, c.status}});
    start(server.url(), 1);
    if (c.kept) {
      // The second request can only be a retry, since no new event was sent.
      const auto reqs = server.wait_for(2);
      ASSERT_EQ(reqs.size(), 2u);
      EXPECT_EQ(reqs[1].body, reqs[0].body);
    } else {
      EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(queue_file()); }));
      // With the first event discarded there is nothing left to post, so a new event is needed to
      // provoke a second request.
      tx_.send(event(7));
      const auto reqs = server.wait_for(2);
      ASSERT_EQ(reqs.size(), 2u);
      // The brackets are part of the searched text, so this matches only a batch made up of event
      // 7 alone.
      EXPECT_NE(reqs[1].body.find(events_text(7, 8)), std::string::npos);
      EXPECT_EQ(reqs[1].body.find(events_text(0, 1)), std::string::npos);
    }
    // The thread must end before this round's server is destroyed, and the file must go so that
    // the next status starts from an empty queue.
    stop();
    std::filesystem::remove(queue_file());
  }
}

TEST_F(SenderFixture, AtFiveHundredPendingTheOldestGivesWay) {
  // The one-hour period keeps any post from happening during the test, so only the limit can
  // shorten the queue. 499 events plus one reach 500 with nothing lost; the next one pushes out
  // event 0.
  start(server_.url(), 499, "install-1", 1h);
  tx_.send(event(499));
  EXPECT_TRUE(eventually([&] { return queue() == queue_lines(0, 500); }));
  tx_.send(event(500));
  EXPECT_TRUE(eventually([&] { return queue() == queue_lines(1, 501); }));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SenderFixture, AQueueFileWithoutAFinalLineBreakIsRewrittenBeforeAnythingIsAppended) {
  // The last event has no line break, so plain appending would join event 2 to it and spoil both.
  // The rewrite also drops the line that is not JSON.
  write_text(queue_file(), event_text(0) + "\nnot json\n" + event_text(1));
  start(server_.url(), 0, "install-1", 1h);
  tx_.send(event(2));
  EXPECT_TRUE(eventually([&] { return queue() == queue_lines(0, 3); })) << queue();
}

TEST_F(SenderFixture, InstallIdChangeDropsThePendingEventsAndTheFile) {
  server_.script({}, {HttpServer::How::Status, 200});
  // The long period rules out a post, so the file can disappear only because of the id change.
  start(server_.url(), 3, "install-1", 1h);
  tx_.send(InstallIdChange{"install-2"});
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(queue_file()); }));
  tx_.send(event(5));
  EXPECT_TRUE(eventually([&] { return queue() == queue_lines(5, 6); }));

  // Switched off: the id is empty and events are dropped until a new id comes.
  tx_.send(InstallIdChange{""});
  tx_.send(event(6));
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(queue_file()); }));
  stop();
  // Checked again after the join, when the thread can no longer write: the check above could pass
  // before event 6 was handled.
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
}

TEST_F(SenderFixture, EmptyInstallIdAtStartClearsTheQueueAndSendsNothing) {
  start(server_.url(), 3, "");
  EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(queue_file()); }));
  tx_.send(event(9));
  // Leaves time for several rounds, so a wrongly kept event would have been written or posted by
  // now.
  std::this_thread::sleep_for(3 * kPeriod);
  EXPECT_FALSE(std::filesystem::exists(queue_file()));
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(SenderFixture, EveryFailedAttemptKeepsTheQueueAndTheThreadGoesOn) {
  HttpServer reset, garbage, silent;
  reset.script({}, {HttpServer::How::Reset});
  garbage.script({}, {HttpServer::How::Garbage});
  silent.script({}, {HttpServer::How::Silent});
  // Covers unsupported schemes, text that is no URL, a refused connection, a reset, an invalid
  // reply and no reply.
  const std::string endpoints[] = {"ftp://127.0.0.1/", "file:///etc/passwd",
                                   "not a url",        "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/",
                                   reset.url(),        garbage.url(),
                                   silent.url()};
  for (const std::string& endpoint : endpoints) {
    SCOPED_TRACE(endpoint);
    LogCapture log;
    const auto began = std::chrono::steady_clock::now();
    // The short timeout bounds each attempt on the silent server, and the short period brings the
    // retries quickly.
    start(endpoint, 2, "install-1", 50ms, 300ms);
    // Two failures show that the thread survived the first and started another round.
    EXPECT_TRUE(eventually([&] { return log.count("analytics not sent, will retry: ") >= 2; })) << log.text();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 8s);
    tx_.send(event(2));
    // The two original events are still queued, and an event sent between failures is added behind
    // them.
    EXPECT_TRUE(eventually([&] { return queue() == queue_lines(0, 3); })) << queue();
    stop();
    std::filesystem::remove(queue_file());
  }
  // The silent server did receive requests, so its failures came after a connection had been made.
  EXPECT_FALSE(silent.requests().empty());
}

TEST_F(SenderFixture, UpperCaseHttpProxyIsUsedForHttpEndpoints) {
  // Nothing listens on the endpoint's port, so a request can arrive only by way of the proxy,
  // which is the fixture's server.
  const std::string endpoint = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x";
  ::setenv("HTTP_PROXY", ("http://127.0.0.1:" + std::to_string(server_.port())).c_str(), 1);
  start(endpoint, 1);
  const auto reqs = server_.wait_for(1);
  ASSERT_EQ(reqs.size(), 1u);
  // A client sends the full URL as the target to an HTTP proxy; a direct request would carry just
  // the path.
  EXPECT_EQ(reqs[0].target, endpoint);
}

}  // namespace
}  // namespace lumivo
