/*
 * Runs the queue on its real worker thread and the real clock, with promises telling the test when
 * the last task has been reached.
 */
#include "dispatch/thread_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>

namespace nexil {
namespace {

using std::chrono::milliseconds;

TEST(ThreadQueue, RunsTasksOneAtATimeInOrderOnOneThread) {
  std::string order;
  std::set<std::thread::id> threads;
  std::promise<void> done;
  {
    ThreadQueue queue;
    for (char c = 'a'; c <= 'z'; ++c) {
      queue.post([&, c] {
        order += c;
        threads.insert(std::this_thread::get_id());
      });
    }
    queue.post([&] { done.set_value(); });
    // Without this wait the destructor could drop letters still queued. Leaving the block then
    // joins the worker, so order and threads can be read without a lock.
    done.get_future().wait();
  }
  EXPECT_EQ(order, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(ThreadQueue, DelayedTasksFireInDeadlineOrderAndCancelledOnesNever) {
  std::string order;
  std::promise<void> done, release;
  ThreadQueue queue;
  // Held until everything is posted, so that "a" (posted last) is queued
  // before any delayed task can fall due, however slowly this thread runs.
  queue.post([held = release.get_future().share()] { held.wait(); });
  queue.postAfter(milliseconds(30), [&] { done.set_value(); });
  queue.postAfter(milliseconds(20), [&] { order += 'c'; });
  auto cancelled = queue.postAfter(milliseconds(10), [&] { order += 'x'; });
  queue.postAfter(milliseconds(5), [&] { order += 'b'; });
  queue.postAfter(milliseconds(INT64_MAX), [&] { order += 'y'; });
  queue.post([&] {
    order += 'a';
    // Even if the 10 ms timer is already due, it queues behind this task, and its flag is checked
    // just before it would run.
    cancelled.cancel();
  });
  release.set_value();
  done.get_future().wait();
  EXPECT_EQ(order, "abc");
}

}  // namespace
}  // namespace nexil
