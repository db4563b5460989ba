// A recording client for the end-to-end tests: records from a source as a
// program would, in the ways that parec cannot: started corked, corked and
// uncorked on command, pinned to its source.
//
//   recorder SOURCE [corked] [pinned]
//
// Prints "ready" once the stream records (or waits corked); then each line
// "cork" or "uncork" on standard input does that and prints "done". Ends at
// the end of its input.
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

pa_mainloop_api* api = nullptr;
pa_stream* stream = nullptr;
std::string source;
pa_stream_flags_t flags = PA_STREAM_NOFLAGS;
std::string pending;

void say(const char* word) {
  std::printf("%s\n", word);
  std::fflush(stdout);
}

void onStreamState(pa_stream* s, void*) {
  if (pa_stream_get_state(s) == PA_STREAM_READY) say("ready");
  if (pa_stream_get_state(s) == PA_STREAM_FAILED) std::_Exit(2);
}

void onRead(pa_stream* s, size_t, void*) {
  const void* data = nullptr;
  size_t size = 0;
  while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &size) == 0 && size > 0) {
    pa_stream_drop(s);
  }
}

void onContextState(pa_context* context, void*) {
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
      pa_sample_spec format{PA_SAMPLE_S16LE, 8000, 1};
      stream = pa_stream_new(context, "recorder", &format, nullptr);
      pa_stream_set_state_callback(stream, onStreamState, nullptr);
      pa_stream_set_read_callback(stream, onRead, nullptr);
      if (pa_stream_connect_record(stream, source.c_str(), nullptr, flags) < 0) std::_Exit(2);
      break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      std::_Exit(2);
    default:
      break;
  }
}

void onInput(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void*) {
  char buffer[256];
  ssize_t n = read(0, buffer, sizeof buffer);
  if (n <= 0) std::_Exit(0);
  pending.append(buffer, static_cast<size_t>(n));
  for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
    std::string command = pending.substr(0, end);
    pending.erase(0, end + 1);
    if (!stream || (command != "cork" && command != "uncork")) continue;
    pa_operation* op = pa_stream_cork(
        stream, command == "cork", [](pa_stream*, int, void*) { say("done"); }, nullptr);
    if (op) pa_operation_unref(op);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: recorder SOURCE [corked] [pinned]\n");
    return 2;
  }
  source = argv[1];
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "corked") == 0) {
      flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    }
    if (std::strcmp(argv[i], "pinned") == 0) {
      flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_DONT_MOVE);
    }
  }
  pa_mainloop* loop = pa_mainloop_new();
  api = pa_mainloop_get_api(loop);
  api->io_new(api, 0, PA_IO_EVENT_INPUT, onInput, nullptr);
  pa_context* context = pa_context_new(api, "recorder");
  pa_context_set_state_callback(context, onContextState, nullptr);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 2;
  int status = 0;
  pa_mainloop_run(loop, &status);
  return status;
}
