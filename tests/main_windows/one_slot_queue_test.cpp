#include "main_windows/one_slot_queue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace bvl {
namespace {

// A put into a full slot must wait for the take, not replace the value: a
// lost value would leave the consumer waiting for ever, a doubled one would
// show up out of order.
TEST(OneSlotQueueTest, EveryValueArrivesOnceAndInOrder) {
  constexpr int kCount = 2000;
  OneSlotQueue<int> queue;
  std::thread producer([&] {
    for (int i = 0; i < kCount; ++i) queue.put(i);
  });
  std::vector<int> received;
  for (int i = 0; i < kCount; ++i) received.push_back(queue.take());
  producer.join();
  for (int i = 0; i < kCount; ++i) ASSERT_EQ(received[i], i);
}

// The confirmation's rendezvous: the worker waits first, the answer comes
// from another thread, and a put into the empty slot never waits.
TEST(OneSlotQueueTest, WaitingTakerGetsTheAnswer) {
  for (const bool answer : {true, false}) {
    OneSlotQueue<bool> queue;
    bool received = !answer;
    std::thread worker([&] { received = queue.take(); });
    queue.put(answer);
    worker.join();
    EXPECT_EQ(received, answer);
  }
}

}  // namespace
}  // namespace bvl
