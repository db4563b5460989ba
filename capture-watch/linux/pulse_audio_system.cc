#include "capture-watch/linux/pulse_audio_system.h"

#include <pulse/timeval.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include "capture-watch/log_line.h"
#include "platform/linux/flatpak.h"
#include "protocol/channel.h"

namespace capture_watch {
namespace {

// After a socket appears, connections refused are tried again after a pause
// that doubles from 50 ms to 1 s (retryDelay_): some 15 s in all, for a server
// slow to listen on a loaded machine.
constexpr int RETRIES_AFTER_APPEARING = 20;
// How long the first line waits for a server that accepts but does not answer.
constexpr pa_usec_t FIRST_ANSWER_BOUND = PA_USEC_PER_SEC;
// How long a connection waits for the server to answer before it is given up.
constexpr pa_usec_t ANSWER_BOUND = 3 * PA_USEC_PER_SEC;
// The refreshes after the last event, each counted from the one before.
constexpr pa_usec_t SETTLE_DELAYS[] = {100 * PA_USEC_PER_MSEC, PA_USEC_PER_SEC};
constexpr pa_usec_t REFRESH_WHILE_RECORDING = 2 * PA_USEC_PER_SEC;

// Where the server's unix socket lives, as libpulse itself would find it.
std::string serverSocketPath() {
  if (const char* server = std::getenv("PULSE_SERVER"); server && *server) {
    std::string s = server;
    if (s.rfind("unix:", 0) == 0) return s.substr(5);
    if (s[0] == '/') return s;
    return {};
  }
  if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"); runtime && *runtime) {
    return std::string(runtime) + "/native";
  }
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    return std::string(runtime) + "/pulse/native";
  }
  return {};
}

}  // namespace

PulseAudioSystem::PulseAudioSystem()
    : mainloop_(pa_mainloop_new()),
      api_(pa_mainloop_get_api(mainloop_)),
      socketPath_(serverSocketPath()),
      socketWatch_(socketPath_) {
  noAnswer_ = makeTimer<&PulseAudioSystem::onNoAnswer>();
  retry_ = makeTimer<&PulseAudioSystem::onRetry>();
  firstAnswer_ = makeTimer<&PulseAudioSystem::onFirstAnswerBound>();
  settle_ = makeTimer<&PulseAudioSystem::onSettle>();
  refresh_ = makeTimer<&PulseAudioSystem::onRefresh>();
}

PulseAudioSystem::~PulseAudioSystem() {
  endCheck();
  if (context_) pa_context_unref(context_);
  pa_mainloop_free(mainloop_);  // frees the timers and watches too
}

template <void (PulseAudioSystem::*fire)()>
pa_time_event* PulseAudioSystem::makeTimer() {
  return api_->time_new(
      api_, nullptr,
      [](pa_mainloop_api* api, pa_time_event* timer, const timeval*, void* self) {
        api->time_restart(timer, nullptr);  // once per arming
        (static_cast<PulseAudioSystem*>(self)->*fire)();
      },
      this);
}

void PulseAudioSystem::arm(pa_time_event* timer, pa_usec_t delay) {
  timeval when{};
  pa_timeval_add(pa_gettimeofday(&when), delay);
  api_->time_restart(timer, &when);
}

void PulseAudioSystem::disarm(pa_time_event* timer) {
  api_->time_restart(timer, nullptr);
}

void PulseAudioSystem::open(int inputFd, std::function<bool()> onInput) {
  // Input first: its end is the end of the program, whatever the server does.
  onInput_ = std::move(onInput);
  api_->io_new(
      api_, inputFd,
      static_cast<pa_io_event_flags_t>(PA_IO_EVENT_INPUT | PA_IO_EVENT_HANGUP | PA_IO_EVENT_ERROR),
      [](pa_mainloop_api* api, pa_io_event* event, int, pa_io_event_flags_t, void* self) {
        if (!static_cast<PulseAudioSystem*>(self)->onInput_()) {
          api->io_enable(event, PA_IO_EVENT_NULL);
        }
      },
      this);
  // Watch before the first attempt, so that a server starting in between is
  // not missed.
  if (!socketPath_.empty() && socketWatch_.start()) {
    api_->io_new(
        api_, socketWatch_.fd(), PA_IO_EVENT_INPUT,
        [](pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* self) {
          static_cast<PulseAudioSystem*>(self)->onSocketFolderEvent();
        },
        this);
  }
  arm(firstAnswer_, FIRST_ANSWER_BOUND);
  connect();
  while (!settled_ && pa_mainloop_iterate(mainloop_, 1, nullptr) >= 0) {
  }
  disarm(firstAnswer_);
}

void PulseAudioSystem::run() {
  int status = 0;
  pa_mainloop_run(mainloop_, &status);
  std::_Exit(0);
}

// A server that has not answered yet is none, for the first line.
void PulseAudioSystem::onFirstAnswerBound() {
  settled_ = true;
}

void PulseAudioSystem::connect() {
  ready_ = false;
  socketAppearedWhileConnecting_ = false;
  disarm(retry_);
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "capture-watch");
  context_ = pa_context_new_with_proplist(api_, "capture-watch", props);
  pa_proplist_free(props);
  pa_context_set_state_callback(
      context_,
      [](pa_context* context, void* self) {
        static_cast<PulseAudioSystem*>(self)->onContextState(context);
      },
      this);
  arm(noAnswer_, ANSWER_BOUND);
  // NOAUTOSPAWN: a watcher must never start a sound server. libpulse may
  // already have reported the failure through the state callback.
  pa_context* attempt = context_;
  if (pa_context_connect(attempt, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    onContextLost(attempt);
  }
}

void PulseAudioSystem::onContextState(pa_context* context) {
  switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY:
      ready_ = true;
      toldNoServer_ = false;
      failuresInARow_ = 0;
      retriesLeft_ = 0;
      pause_.reset();
      disarm(noAnswer_);
      pa_context_set_subscribe_callback(
          context_,
          [](pa_context*, pa_subscription_event_type_t, uint32_t, void* self) {
            static_cast<PulseAudioSystem*>(self)->onServerEvent();
          },
          this);
      pa_operation_unref(pa_context_subscribe(
          context_,
          static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER |
                                              PA_SUBSCRIPTION_MASK_SOURCE |
                                              PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
          nullptr, nullptr));
      requestQuery();
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      onContextLost(context);
      break;
    default:
      break;
  }
}

// A failed context cannot be reused. libpulse holds its own reference while
// it runs a callback, so dropping ours there is safe.
void PulseAudioSystem::dropContext(bool keepMirror) {
  if (!context_) return;
  pa_context_set_state_callback(context_, nullptr, nullptr);
  pa_context_set_subscribe_callback(context_, nullptr, nullptr);
  pa_context_disconnect(context_);
  pa_context_unref(context_);
  context_ = nullptr;
  ready_ = false;
  query_ = {};  // libpulse cancels pending operations
  queryAgain_ = false;
  disarm(noAnswer_);
  disarm(settle_);
  disarm(refresh_);
  endCheck();
  defaultName_.clear();
  differedBefore_.clear();
  if (keepMirror) return;
  running_.clear();
  updateMirror(NO_DEVICE, false);
}

void PulseAudioSystem::onContextLost(pa_context* lost) {
  if (lost != context_) return;  // already replaced
  dropContext();
  if (failuresInARow_++ == 0 || socketAppearedWhileConnecting_) {
    connect();
  } else if (retriesLeft_ > 0) {
    --retriesLeft_;
    arm(retry_, retryDelay_.next().count());
  } else {
    settled_ = true;  // no server: wait for its socket to appear
    tellNoServer();
  }
}

// Once for each time the server is gone for good, with what to do about it.
void PulseAudioSystem::tellNoServer() {
  if (toldNoServer_) return;
  toldNoServer_ = true;
  std::string where = socketPath_.empty() ? "" : " at " + socketPath_;
  std::string hint;
  if (nexil::inFlatpakSandbox()) {
    // The sandbox binds the socket file the server had when the app started;
    // a server started again makes another, which the sandbox never shows.
    hint = socketWatch_.socketExists()
               ? " (inside a Flatpak sandbox a server started again after the app is reached "
                 "only once the app starts again)"
               : " (inside a Flatpak sandbox the app needs the permission --socket=pulseaudio)";
  }
  logLine("no sound server" + where + "; IDLE until one answers" + hint);
}

// The server took the connection and said nothing (stopped, or hung): give
// it up, and try again after a pause that grows while it keeps silent.
void PulseAudioSystem::onNoAnswer() {
  if (!context_ || ready_) return;
  dropContext();
  settled_ = true;
  const pa_usec_t pause = pause_.next().count();
  logLine("the sound server does not answer; trying again in " +
          std::to_string(pause / PA_USEC_PER_SEC) + " s");
  arm(retry_, pause);
}

void PulseAudioSystem::onRetry() {
  if (!context_) connect();  // unless the socket's event came first
}

// Each event refreshes the mirror now, and again once the server has been
// quiet for a while (SETTLE_DELAYS).
void PulseAudioSystem::onServerEvent() {
  settleStep_ = 0;
  arm(settle_, SETTLE_DELAYS[0]);
  requestQuery();
}

void PulseAudioSystem::onSettle() {
  if (++settleStep_ < std::size(SETTLE_DELAYS)) arm(settle_, SETTLE_DELAYS[settleStep_]);
  requestQuery();
}

void PulseAudioSystem::onRefresh() {
  requestQuery();
  checkDefault();
}

// A new client's idea of the default source: the server's own.
void PulseAudioSystem::checkDefault() {
  if (check_ || !ready_) return;  // one at a time
  check_ = pa_context_new(api_, "capture-watch");
  pa_context_set_state_callback(
      check_,
      [](pa_context* check, void* self) {
        static_cast<PulseAudioSystem*>(self)->onCheckState(check);
      },
      this);
  if (pa_context_connect(check_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) endCheck();
}

void PulseAudioSystem::onCheckState(pa_context* check) {
  if (check != check_) return;
  switch (pa_context_get_state(check)) {
    case PA_CONTEXT_READY:
      if (pa_operation* asked = pa_context_get_server_info(
              check,
              [](pa_context*, const pa_server_info* info, void* self) {
                static_cast<PulseAudioSystem*>(self)->onCheckAnswer(info);
              },
              this)) {
        pa_operation_unref(asked);
      } else {
        endCheck();
      }
      break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
      endCheck();
      break;
    default:
      break;
  }
}

// Two answers in a row that differ the same way: a change just made can
// reach a new client a moment before this connection's event does.
void PulseAudioSystem::onCheckAnswer(const pa_server_info* info) {
  std::string differs;
  if (info && info->default_source_name && ready_ && query_.pending == 0 && !defaultName_.empty() &&
      defaultName_ != info->default_source_name) {
    differs = info->default_source_name;
  }
  endCheck();
  const bool stale = !differs.empty() && differs == differedBefore_;
  differedBefore_ = differs;
  if (!stale) return;
  logLine(
      "the sound server told this connection nothing of a new default "
      "source; connecting again");
  dropContext(/*keepMirror=*/true);
  connect();
}

// libpulse holds its own reference while it runs a callback, so dropping ours
// there is safe.
void PulseAudioSystem::endCheck() {
  if (!check_) return;
  pa_context_set_state_callback(check_, nullptr, nullptr);
  pa_context_disconnect(check_);
  pa_context_unref(check_);
  check_ = nullptr;
}

// One query is two requests, answered in order from the same state of the
// server: the default source, and every recording stream.
void PulseAudioSystem::requestQuery() {
  if (!ready_) return;
  if (query_.pending > 0) {
    queryAgain_ = true;
    return;
  }
  query_ = {};
  pa_operation* source = pa_context_get_source_info_by_name(
      context_, "@DEFAULT_SOURCE@",
      [](pa_context*, const pa_source_info* info, int eol, void* self) {
        static_cast<PulseAudioSystem*>(self)->onSourceInfo(info, eol);
      },
      this);
  pa_operation* outputs = pa_context_get_source_output_info_list(
      context_,
      [](pa_context*, const pa_source_output_info* info, int eol, void* self) {
        static_cast<PulseAudioSystem*>(self)->onSourceOutputInfo(info, eol);
      },
      this);
  for (pa_operation* op : {source, outputs}) {
    if (!op) continue;
    ++query_.pending;
    pa_operation_unref(op);
  }
  // A request that could not be sent fails the context, which is then
  // dropped; nothing is concluded from half an answer.
  if (!source || !outputs) query_.valid = false;
}

void PulseAudioSystem::onSourceInfo(const pa_source_info* info, int eol) {
  if (eol == 0 && info) {
    query_.source = QueryAnswer::Source{.index = info->index,
                                        .state = info->state,
                                        .monitor = info->monitor_of_sink != PA_INVALID_INDEX,
                                        .name = info->name ? info->name : ""};
    return;
  }
  // End of the answer; an error (eol < 0, "No such entity") means no source.
  answerDone();
}

void PulseAudioSystem::onSourceOutputInfo(const pa_source_output_info* info, int eol) {
  if (eol == 0 && info) {
    query_.anyStream = true;
    if (!info->corked) query_.recordedSources.insert(info->source);
    return;
  }
  if (eol < 0) query_.valid = false;
  answerDone();
}

// The default source is in use when the server says it runs, or when it is
// idle and a recording stream on it is not corked: PipeWire's pulse server
// changes a loopback or filter-chain source from idle to running a while
// after its recording starts, and tells no event for the source then, only
// for the stream. A suspended source is not in use, whatever its streams.
void PulseAudioSystem::answerDone() {
  if (--query_.pending > 0) return;
  if (query_.valid) {
    if (const auto& source = query_.source) {
      bool recorded = query_.recordedSources.contains(source->index);
      bool running =
          source->state == PA_SOURCE_RUNNING || (source->state == PA_SOURCE_IDLE && recorded);
      updateMirror(source->index + 1, !source->monitor && running);
      defaultName_ = source->name;
    } else {
      updateMirror(NO_DEVICE, false);
      defaultName_.clear();
    }
    settled_ = true;
    if (query_.anyStream) {
      arm(refresh_, REFRESH_WHILE_RECORDING);
    } else {
      disarm(refresh_);
    }
  }
  if (queryAgain_) {
    queryAgain_ = false;
    requestQuery();
  }
}

void PulseAudioSystem::updateMirror(AudioObjectId defaultDevice, bool defaultRunning) {
  bool defaultChanged = defaultDevice != defaultDevice_;
  defaultDevice_ = defaultDevice;
  bool runningChanged = false;
  if (defaultDevice != NO_DEVICE) {
    auto [entry, added] = running_.try_emplace(defaultDevice, defaultRunning);
    runningChanged = !added && entry->second != defaultRunning;
    entry->second = defaultRunning;
  }
  if (defaultChanged) fire(SYSTEM_OBJECT, AudioProperty::defaultInputDevice);
  if (runningChanged) fire(defaultDevice, AudioProperty::runningSomewhere);
}

std::optional<uint32_t> PulseAudioSystem::readProperty(AudioObjectId object,
                                                       AudioProperty property) {
  if (property == AudioProperty::defaultInputDevice) {
    if (object != SYSTEM_OBJECT) return std::nullopt;
    return defaultDevice_;
  }
  auto entry = running_.find(object);
  if (entry == running_.end()) return std::nullopt;
  return entry->second ? 1 : 0;
}

void PulseAudioSystem::addListener(AudioObjectId object, AudioProperty property,
                                   const AudioListener* listener) {
  listeners_.push_back({object, property, listener});
}

void PulseAudioSystem::removeListener(AudioObjectId object, AudioProperty property,
                                      const AudioListener* listener) {
  std::erase_if(listeners_, [&](const Registration& r) {
    return r.object == object && r.property == property && r.listener == listener;
  });
}

void PulseAudioSystem::fire(AudioObjectId object, AudioProperty property) {
  // A listener may change the registrations while it runs.
  auto snapshot = listeners_;
  for (const auto& r : snapshot) {
    if (r.object == object && r.property == property) (*r.listener)();
  }
}

void PulseAudioSystem::onSocketFolderEvent() {
  if (!socketWatch_.takeEvents()) return;
  retriesLeft_ = RETRIES_AFTER_APPEARING;
  retryDelay_.reset();
  if (!context_) {
    connect();
  } else if (!ready_) {
    socketAppearedWhileConnecting_ = true;
  }
}

}  // namespace capture_watch
