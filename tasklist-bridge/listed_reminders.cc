#include "tasklist-bridge/listed_reminders.h"

#include <atomic>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "tasklist-bridge/reminder_encoding.h"

namespace tasklist {
namespace {

// Shorter lists are encoded here alone: threads would not pay for themselves.
constexpr size_t ON_THREADS_FROM = 4096;
constexpr size_t PER_PART = 512;
// How far the encoding may run ahead of the writing, whose pace the
// parent's reading sets: what is encoded and not written waits in memory.
constexpr size_t PARTS_AHEAD = 16;
constexpr size_t ENCODING_THREADS = 2;

size_t encodeInOrder(nexil::JsonWriter& out, const FetchedReminders& all,
                     const std::function<bool(const Reminder&)>& keep, size_t cap) {
  size_t kept = 0;
  all.forEach([&](const Reminder& r) {
    if (!keep(r)) return;
    // Only what is returned is encoded.
    if (kept++ < cap) encodeReminder(out, r);
  });
  return kept;
}

struct Part {
  std::string text;
  size_t kept = 0;
  std::atomic<bool> done{false};
};

}  // namespace

size_t encodeListed(nexil::JsonWriter& out, const FetchedReminders& all,
                    const std::function<bool(const Reminder&)>& keep, size_t cap) {
  const size_t count = all.size();
  if (count < ON_THREADS_FROM || cap < count) return encodeInOrder(out, all, keep, cap);
  std::vector<Part> parts((count + PER_PART - 1) / PER_PART);
  std::atomic<size_t> next{0};
  std::atomic<size_t> written{0};  // parts handed to `out`
  auto encode = [&] {
    Reminder scratch;
    for (size_t p; (p = next.fetch_add(1)) < parts.size();) {
      for (size_t w = written.load(std::memory_order_acquire); p >= w + PARTS_AHEAD;
           w = written.load(std::memory_order_acquire)) {
        written.wait(w, std::memory_order_acquire);
      }
      nexil::JsonWriter text;
      for (size_t i = p * PER_PART; i < std::min(count, (p + 1) * PER_PART); ++i) {
        const Reminder& r = all.at(i, scratch);
        if (!keep(r)) continue;
        encodeReminder(text, r);
        ++parts[p].kept;
      }
      parts[p].text = text.take();
      parts[p].done.store(true, std::memory_order_release);
      parts[p].done.notify_one();
    }
  };
  // Should the writing stop short (it throws), the encoding threads are let
  // run to the end, and joined, before what they use goes.
  struct LetThemFinish {
    std::atomic<size_t>& written;
    ~LetThemFinish() {
      written.store(std::numeric_limits<size_t>::max() / 2, std::memory_order_release);
      written.notify_all();
    }
  };
  size_t kept = 0;
  {
    std::vector<std::jthread> encoders;
    const LetThemFinish finish{written};
    for (size_t t = 0; t < ENCODING_THREADS; ++t) encoders.emplace_back(encode);
    for (size_t p = 0; p < parts.size(); ++p) {
      parts[p].done.wait(false, std::memory_order_acquire);
      out.values(parts[p].text);
      kept += parts[p].kept;
      std::string().swap(parts[p].text);
      written.store(p + 1, std::memory_order_release);
      written.notify_all();
    }
  }
  return kept;
}

}  // namespace tasklist
