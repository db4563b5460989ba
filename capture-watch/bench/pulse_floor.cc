// For make bench: the least a libpulse client does before it can say anything
// of the sound server: connect (never starting a server), ask one question
// (the server's info, which names the default source) and write one line.
// capture-watch's first line needs that much; set beside it, what is left is
// our own work.
#include <pulse/pulseaudio.h>
#include <unistd.h>

namespace {

struct Run {
  pa_mainloop* loop;
  int status = 1;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
  auto* run = static_cast<Run*>(data);
  run->status = info && write(1, "\n", 1) == 1 ? 0 : 1;
  pa_mainloop_quit(run->loop, 0);
}

void onState(pa_context* context, void* data) {
  auto* run = static_cast<Run*>(data);
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      if (pa_operation* asked = pa_context_get_server_info(context, onServerInfo, run)) {
        pa_operation_unref(asked);
      } else {
        pa_mainloop_quit(run->loop, 1);
      }
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      pa_mainloop_quit(run->loop, 1);
      break;
    default:
      break;
  }
}

}  // namespace

int main() {
  Run run{.loop = pa_mainloop_new()};
  if (!run.loop) return 1;
  pa_context* context = pa_context_new(pa_mainloop_get_api(run.loop), "pulse-floor");
  if (!context) return 1;
  pa_context_set_state_callback(context, onState, &run);
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return 1;
  int quit = 0;
  if (pa_mainloop_run(run.loop, &quit) < 0) return 1;
  // The process ends here, as capture-watch's measure ends at its first line.
  return run.status;
}
