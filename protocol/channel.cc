#include "protocol/channel.h"

#include <unistd.h>

#include <cerrno>

namespace nexil {

void Channel::emit(const Json& object) {
  std::string text = toLineText(object);
  text.push_back('\n');
  writeLine(text);
}

void Channel::ok(const std::string& id, Json result) {
  emit(Json{{"id", id}, {"ok", true}, {"result", std::move(result)}});
}

JsonWriter Channel::beginReply(const std::string& id) {
  JsonWriter reply;
  reply.beginObject().key("id").string(id).key("ok").boolean(true).key("result");
  return reply;
}

void Channel::sendReply(JsonWriter reply) {
  reply.endObject();
  send(std::move(reply));
}

void Channel::send(JsonWriter object) {
  std::string text = object.take();
  text.push_back('\n');
  writeLine(text);
}

void Channel::streamReply(const std::string& id,
                          const std::function<void(JsonWriter&)>& writeResult) {
  // Pieces of this size keep the writer's buffer small and reused, and the
  // parent reading while the rest is written.
  constexpr size_t PIECE_BYTES = size_t{64} << 10;
  writeLineInPieces([&](const Pieces& piece) {
    JsonWriter reply = beginReply(id);
    reply.spillEvery(PIECE_BYTES, piece);
    writeResult(reply);
    reply.endObject();
    std::string rest = reply.take();
    rest.push_back('\n');
    piece(rest);
  });
}

void Channel::writeLineInPieces(const std::function<void(const Pieces&)>& produce) {
  std::string line;
  produce([&](std::string_view piece) { line += piece; });
  writeLine(line);
}

void Channel::fail(const std::string& id, const std::string& code, const std::string& message) {
  emit(Json{{"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}});
}

void FdChannel::writeLine(std::string_view line) {
  MutexLock lock(writing_);
  // A parent that stopped reading gets nothing more; the end of its input
  // is what ends a bridge.
  (void)writeAll(fd_, line);
}

void FdChannel::writeLineInPieces(const std::function<void(const Pieces&)>& produce) {
  MutexLock lock(writing_);
  bool gone = false;  // as in writeLine: a parent that stopped reading gets nothing more
  produce([&](std::string_view piece) { gone = gone || !writeAll(fd_, piece); });
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void log(std::string_view message) {
  std::string line(message);
  line.push_back('\n');
  (void)writeAll(2, line);
}

void Diagnostics::operator()(std::string_view message) const {
  std::string line;
  line.reserve(prefix_.size() + message.size());
  line.append(prefix_).append(message);
  log(line);
}

}  // namespace nexil
