#include "tasklist-bridge/listed_reminders.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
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
};

}  // namespace

size_t encodeListed(nexil::JsonWriter& out, const FetchedReminders& all,
                    const std::function<bool(const Reminder&)>& keep, size_t cap) {
  const size_t count = all.size();
  if (count < ON_THREADS_FROM || cap < count) return encodeInOrder(out, all, keep, cap);
  std::vector<Part> parts((count + PER_PART - 1) / PER_PART);
  std::atomic<size_t> next{0};
  // What is done and what is written, told under a mutex (which valgrind's
  // helgrind understands, as it does not atomics).
  nexil::Mutex mutex;
  nexil::CondVar partDone, partWritten;
  std::vector<bool> done(parts.size());  // under mutex
  size_t written = 0;                    // parts handed to `out`, under mutex
  auto encode = [&] {
    Reminder scratch;
    for (size_t p; (p = next.fetch_add(1)) < parts.size();) {
      {
        nexil::MutexLock lock(mutex);
        while (p >= written + PARTS_AHEAD) partWritten.wait(mutex);
      }
      nexil::JsonWriter text;
      for (size_t i = p * PER_PART; i < std::min(count, (p + 1) * PER_PART); ++i) {
        const Reminder& r = all.at(i, scratch);
        if (!keep(r)) continue;
        encodeReminder(text, r);
        ++parts[p].kept;
      }
      parts[p].text = text.take();
      {
        const nexil::MutexLock lock(mutex);
        done[p] = true;
      }
      partDone.signal();
    }
  };
  // Should the writing stop short (it throws), the encoding threads are let
  // run to the end, and joined, before what they use goes.
  struct LetThemFinish {
    nexil::Mutex& mutex;
    nexil::CondVar& partWritten;
    size_t& written;
    size_t all;
    ~LetThemFinish() {
      {
        const nexil::MutexLock lock(mutex);
        written = all;
      }
      partWritten.broadcast();
    }
  };
  size_t kept = 0;
  {
    std::vector<std::jthread> encoders;
    const LetThemFinish finish{mutex, partWritten, written, parts.size()};
    encoders.reserve(ENCODING_THREADS);
    for (size_t t = 0; t < ENCODING_THREADS; ++t) encoders.emplace_back(encode);
    for (size_t p = 0; p < parts.size(); ++p) {
      {
        nexil::MutexLock lock(mutex);
        while (!done[p]) partDone.wait(mutex);
      }
      out.values(parts[p].text);
      kept += parts[p].kept;
      std::string().swap(parts[p].text);
      {
        const nexil::MutexLock lock(mutex);
        written = p + 1;
      }
      partWritten.broadcast();
    }
  }
  return kept;
}

}  // namespace tasklist
