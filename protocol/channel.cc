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

void Channel::fail(const std::string& id, const std::string& code, const std::string& message) {
  emit(Json{{"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}});
}

void FdChannel::writeLine(std::string_view line) {
  std::lock_guard lock(stdoutLock_);
  // A parent that stopped reading gets nothing more; the end of its input
  // is what ends a bridge.
  (void)writeAll(fd_, line);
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

}  // namespace nexil
