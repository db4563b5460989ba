// The output side of the line protocol: events, replies and diagnostics.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "protocol/json_line.h"
#include "protocol/json_writer.h"

namespace nexil {

inline constexpr int PROTOCOL_VERSION = 1;

// Writes whole output lines. Serialisation happens before any lock is taken;
// every object is written (text that is not UTF-8 gets U+FFFD).
class Channel {
 public:
  virtual ~Channel() = default;

  void emit(const Json& object);
  void ok(const std::string& id, Json result = Json::object());
  // The same reply with its result written as text into one buffer: write
  // the result into the writer beginReply gives, then pass it to sendReply.
  JsonWriter beginReply(const std::string& id);
  void sendReply(JsonWriter reply);
  // An object the caller has written whole (keys in order), as one line.
  void send(JsonWriter object);
  // A reply too large to build whole first (thousands of reminders): the
  // result is written by `writeResult` into the writer it is given, and goes
  // out in pieces as it is written, while other lines wait.
  void streamReply(const std::string& id, const std::function<void(JsonWriter&)>& writeResult);
  void fail(const std::string& id, const std::string& code, const std::string& message);

 protected:
  using Pieces = std::function<void(std::string_view)>;

  // Receives one line's text including its line feed.
  virtual void writeLine(std::string_view line) = 0;
  // Receives one line in pieces: `produce` hands each to the function it is
  // given, the last ending with the line feed. Unless overridden, the
  // pieces are joined and given to writeLine.
  virtual void writeLineInPieces(const std::function<void(const Pieces&)>& produce);
};

// Writes lines straight to a file descriptor (standard output in the
// programs), with no stdio buffer in between, so a process that exits right
// after a reply loses nothing. Lines from several threads never interleave.
class FdChannel final : public Channel {
 public:
  explicit FdChannel(int fd = 1) : fd_(fd) {}

 protected:
  void writeLine(std::string_view line) override;
  void writeLineInPieces(const std::function<void(const Pieces&)>& produce) override;

 private:
  const int fd_;
  Mutex writing_;  // one line at a time on fd_
};

// Writes one diagnostic line to standard error in one write. The message
// carries the program's own prefix.
void log(std::string_view message);

// A program's diagnostics: log() with the program's prefix before each
// message. Each program names its prefix once (its log_line.h).
class Diagnostics {
 public:
  constexpr explicit Diagnostics(std::string_view prefix) : prefix_(prefix) {}
  void operator()(std::string_view message) const;

 private:
  std::string_view prefix_;
};

// Writes all of data to fd, retrying on partial writes and EINTR. False when
// the rest could not be written (the reader has gone away).
bool writeAll(int fd, std::string_view data);

}  // namespace nexil
