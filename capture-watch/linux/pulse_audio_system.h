// The audio system on a PulseAudio server (PipeWire's pulse server too),
// through libpulse on one thread.
//
// The server is asked for the default source itself ("@DEFAULT_SOURCE@"), and
// the answer is kept in a small mirror that the reads answer from; listeners
// fire when the mirror changes. The mirror is refreshed after every SERVER,
// SOURCE or SOURCE_OUTPUT event (PipeWire's pulse server tells a recording
// from a filter-chain or loopback source only by its source outputs), with
// one query in flight and bursts merged.
//
// The server does not always tell the last step of a change: PipeWire's pulse
// server can answer a query made right after an event with a state that is
// about to change (a stream's cork flag, a source's run state), and tell no
// further event when it does. And it keeps each client's own idea of the
// default source, which for a long-lived client now and then stops following
// (seen with PipeWire 0.3.65, about one run of the suite in five): no event,
// and queries answered with the old default, while a new client sees the new
// one. So once events stop, the mirror is refreshed again after a short and
// after a longer quiet spell (SETTLE_DELAYS); and while any recording stream
// exists, every REFRESH_WHILE_RECORDING the mirror is refreshed and a short
// second connection asks the server for its default source: when that is not
// the one the main connection answers with, twice in a row, the main
// connection is made anew (the mirror kept meanwhile). With no recording stream nothing runs.
//
// A source counts as running when it is not the monitor of a sink and either
// is PA_SOURCE_RUNNING (a recording stream that is not corked, level meters
// included) or is idle with a recording stream that is not corked: PipeWire
// tells the stream before the source runs (see answerDone). Each query
// therefore asks for the default source and for the list of recording
// streams. Device ids are the server's source index plus one, so that no real
// device is 0 ("no device").
//
// No server, a server that does not answer, or one that goes away means no
// device. Standard input is watched from the start, so its end is seen at
// any moment. Nothing runs while connected and nothing records. Without a server the
// program waits, without polling, for the server's unix socket to be created
// (nexil::SocketWatch, which follows a folder removed and made again too). A server that accepts
// the connection but does not answer is given up on after a few seconds and tried again with a
// growing pause, up to half a minute, until it answers. Limits: a server reached over TCP, or
// through an address that only client.conf names, is not watched for, so after losing such a server
// the program reports IDLE until it is restarted.
#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "capture-watch/audio_system.h"
#include "platform/backoff.h"
#include "platform/linux/socket_watch.h"

namespace capture_watch {

class PulseAudioSystem final : public AudioSystem {
 public:
  PulseAudioSystem();
  ~PulseAudioSystem() override;

  // Watches inputFd (onInput runs whenever it is readable or ends, and
  // returns false to stop the watch), connects, and waits until the server's
  // state is known, or a short while if the server does not answer, so that
  // the first line printed is already right.
  void open(int inputFd, std::function<bool()> onInput);
  // Runs the main loop for good.
  [[noreturn]] void run();

  std::optional<uint32_t> readProperty(AudioObjectId object, AudioProperty property) override;
  void addListener(AudioObjectId object, AudioProperty property,
                   const AudioListener* listener) override;
  void removeListener(AudioObjectId object, AudioProperty property,
                      const AudioListener* listener) override;

 private:
  struct Registration {
    AudioObjectId object;
    AudioProperty property;
    const AudioListener* listener;
  };

  void connect();
  // keepMirror: the state stays as last read until the new connection answers.
  void dropContext(bool keepMirror = false);
  void onContextState(pa_context* context);
  void onContextLost(pa_context* lost);
  void onNoAnswer();
  void onFirstAnswerBound();
  void onRetry();
  void onSettle();
  void onRefresh();
  void checkDefault();
  void onCheckState(pa_context* check);
  void onCheckAnswer(const pa_server_info* info);
  void endCheck();
  void onServerEvent();
  void requestQuery();
  void onSourceInfo(const pa_source_info* info, int eol);
  void onSourceOutputInfo(const pa_source_output_info* info, int eol);
  void answerDone();
  void updateMirror(AudioObjectId defaultDevice, bool defaultRunning);
  void fire(AudioObjectId object, AudioProperty property);
  void onSocketFolderEvent();
  void tellNoServer();
  // Timers made once, disarmed when not wanted: a disarmed one never wakes.
  template <void (PulseAudioSystem::*fire)()>
  pa_time_event* makeTimer();
  void arm(pa_time_event* timer, pa_usec_t delay);
  void disarm(pa_time_event* timer);

  pa_mainloop* mainloop_;
  pa_mainloop_api* api_;
  pa_context* context_ = nullptr;
  bool ready_ = false;
  bool settled_ = false;
  struct QueryAnswer {
    struct Source {
      uint32_t index;
      pa_source_state_t state;
      bool monitor;
      std::string name;
    };
    int pending = 0;    // requests not yet answered
    bool valid = true;  // false when a request failed
    std::optional<Source> source;
    std::set<uint32_t> recordedSources;  // with a stream that is not corked
    bool anyStream = false;              // a recording stream, corked or not
  };
  QueryAnswer query_;
  bool queryAgain_ = false;
  int failuresInARow_ = 0;
  bool socketAppearedWhileConnecting_ = false;
  // The server makes its socket a moment before it listens on it: a connection
  // tried at once can be refused. A few retries follow a socket's appearance.
  int retriesLeft_ = 0;
  nexil::Backoff retryDelay_{std::chrono::milliseconds(50), std::chrono::seconds(1)};
  pa_time_event* noAnswer_ = nullptr;     // armed while a connection waits for the server
  pa_time_event* retry_ = nullptr;        // armed while waiting to try again
  pa_time_event* firstAnswer_ = nullptr;  // armed while open waits for the first answer
  pa_time_event* settle_ = nullptr;       // armed while a refresh after events is due
  size_t settleStep_ = 0;                 // the next of the refreshes after events
  pa_time_event* refresh_ = nullptr;      // armed while a recording stream exists
  pa_context* check_ = nullptr;           // the second connection, while it asks
  std::string defaultName_;               // the default source, as the main one answers
  std::string differedBefore_;            // the last check's default, when it differed
  // Before trying a server that did not answer again.
  nexil::Backoff pause_ = nexil::reconnectBackoff();

  AudioObjectId defaultDevice_ = NO_DEVICE;
  std::map<AudioObjectId, bool> running_;
  std::vector<Registration> listeners_;

  const std::string socketPath_;  // empty when the server is not a local unix socket
  nexil::SocketWatch socketWatch_;
  bool toldNoServer_ = false;
  std::function<bool()> onInput_;
};

}  // namespace capture_watch
