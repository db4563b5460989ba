// The audio system on a PulseAudio server (PipeWire's pulse server too),
// through libpulse on one thread.
//
// The server is asked for the default source itself ("@DEFAULT_SOURCE@"), and
// the answer is kept in a small mirror that the reads answer from; listeners
// fire when the mirror changes. The mirror is refreshed after every SERVER or
// SOURCE event, with one query in flight and bursts merged.
//
// A source counts as running when it is PA_SOURCE_RUNNING (a recording stream
// that is not corked, level meters included) and is not the monitor of a
// sink. Device ids are the server's source index plus one, so that no real
// device is 0 ("no device").
//
// No server, or a server that goes away, means no device. A failed context is
// replaced by a new one at once; if that fails too, the program waits, without
// polling or timers, for the server's unix socket to be created again
// (inotify on its folder). Limits: a server reached over TCP, or through an
// address that only client.conf names, is not watched for, so after losing
// such a server the program reports IDLE until it is restarted.
#pragma once

#include <pulse/pulseaudio.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "capture-watch/audio_system.h"

namespace capture_watch {

class PulseAudioSystem final : public AudioSystem {
 public:
  PulseAudioSystem();
  ~PulseAudioSystem() override;

  // Connects and waits until the server's state is known (or that there is no
  // server), so that the first line printed is already right.
  void open();
  // Runs the main loop for good; onInput runs whenever inputFd is readable.
  [[noreturn]] void run(int inputFd, std::function<void()> onInput);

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
  void connectSoon();
  void onContextState(pa_context* context);
  void onContextLost(pa_context* lost);
  void requestQuery();
  void onSourceInfo(const pa_source_info* info, int eol);
  void updateMirror(AudioObjectId defaultDevice, bool defaultRunning);
  void fire(AudioObjectId object, AudioProperty property);
  void armSocketWatch();
  void onSocketFolderEvent();

  pa_mainloop* mainloop_;
  pa_mainloop_api* api_;
  pa_context* context_ = nullptr;
  bool ready_ = false;
  bool settled_ = false;
  bool queryInFlight_ = false;
  bool queryAgain_ = false;
  std::optional<std::pair<AudioObjectId, bool>> queryAnswer_;
  int failuresInARow_ = 0;
  bool socketAppearedWhileConnecting_ = false;
  // The server makes its socket a moment before it listens on it: a connection
  // tried at once can be refused. A few retries follow a socket's appearance.
  int retriesLeft_ = 0;

  AudioObjectId defaultDevice_ = NO_DEVICE;
  std::map<AudioObjectId, bool> running_;
  std::vector<Registration> listeners_;

  std::string socketPath_;  // empty when the server is not a local unix socket
  std::string watchedFolder_;
  int inotifyFd_ = -1;
  int watch_ = -1;
  std::function<void()> onInput_;
};

}  // namespace capture_watch
