// Tells whether the default input device is in use: one line "IN_USE" or
// "IDLE" at start and another whenever that changes, following the default
// device as it moves.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "capture-watch/audio_system.h"

namespace capture_watch {

class CaptureWatcher {
 public:
  // writeLine receives "IN_USE\n" or "IDLE\n" and must deliver it at once.
  CaptureWatcher(AudioSystem& audio, std::function<void(std::string_view)> writeLine);

  // Registers for default-device changes, then watches the current default
  // and prints the first line.
  void start();

 private:
  AudioObjectId currentInputDevice();
  bool deviceIsCapturing(AudioObjectId device);
  void watch(AudioObjectId device);
  void report();

  AudioSystem& audio_;
  std::function<void(std::string_view)> writeLine_;
  AudioObjectId watchedDevice_ = NO_DEVICE;
  std::optional<bool> lastReported_;
  AudioListener onChange_;
  AudioListener onDefaultDeviceChange_;
};

}  // namespace capture_watch
