/*
 * Checks that channels deliver what is sent, block when full and report time-outs and
 * disconnection, and that spawned threads carry their name. Sender copies keep a channel
 * connected, so the tests drop their ends on purpose to reach each state.
 */
#include <orv/base/channel.hpp>
#include <orv/base/thread.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <set>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

TEST(Channel, ManyProducersDeliverEverythingOnce) {
  auto [tx, rx] = orv::bounded_channel<int>(4);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p) {
    // Each producer owns a sender copy and its own range of 1000 values, so together they cover 0
    // to 3999 without overlap.
    producers.emplace_back([tx = tx, p] {
      for (int i = 0; i < 1000; ++i) ASSERT_TRUE(tx.send(p * 1000 + i));
    });
  }
  // The original sender must go too, or the receive loop below would never see the channel end.
  tx.reset();
  std::set<int> seen;
  while (auto v = rx.recv()) seen.insert(*v);  // ends when the last producer is gone
  for (auto& t : producers) t.join();
  EXPECT_EQ(seen.size(), 4000u);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 3999);
}

TEST(Channel, BoundedSendBlocksUntilRoom) {
  auto [tx, rx] = orv::bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  EXPECT_EQ(tx.try_send(2).error(), orv::TrySendError::Full);
  std::atomic<bool> sent{false};
  std::thread t([&, tx = tx] {
    tx.send(2);
    sent = true;
  });
  // Gives the thread time to reach the blocked send, so that a send that wrongly returned early
  // would show.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  t.join();
  EXPECT_TRUE(sent);
}

TEST(Channel, TimeoutsAndDisconnection) {
  auto [tx, rx] = orv::channel<std::string>();
  EXPECT_EQ(rx.try_recv().error(), orv::RecvError::Empty);
  EXPECT_EQ(rx.recv_for(5ms).error(), orv::RecvError::Timeout);
  tx.send("a");
  auto copy = tx;
  tx.reset();
  EXPECT_EQ(*rx.recv_for(5ms), "a");
  EXPECT_EQ(rx.try_recv().error(), orv::RecvError::Empty);  // copy still alive
  copy.send("b");
  copy.reset();
  EXPECT_EQ(*rx.try_recv(), "b");  // queued values outlive the senders
  EXPECT_EQ(rx.try_recv().error(), orv::RecvError::Disconnected);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, DroppedReceiverFailsAndWakesSenders) {
  auto [tx, rx] = orv::bounded_channel<int>(1);
  tx.send(1);
  std::thread t([tx = tx] { EXPECT_FALSE(tx.send(2)); });  // blocks: full
  std::this_thread::sleep_for(20ms);
  // Closing must wake the sender blocked on the full channel; otherwise the join would hang.
  rx.close();
  t.join();
  EXPECT_FALSE(tx.send(3));
  EXPECT_EQ(tx.try_send(3).error(), orv::TrySendError::Disconnected);
}

TEST(Thread, SpawnNamesTheThread) {
  std::string name;
  auto t = orv::base::spawn("orv-export", [&] { name = orv::base::thread_name(); });
  // The join makes the thread's write to the string visible here.
  t.join();
  EXPECT_EQ(name, "orv-export");
  // Passes an argument through spawn as well, and a name of 26 characters that comes back as its
  // first 15.
  auto t2 = orv::base::spawn(
      "a-name-longer-than-fifteen", [&](int) { name = orv::base::thread_name(); }, 1);
  t2.join();
  EXPECT_EQ(name, "a-name-longer-t");
}

}  // namespace
