#include "capture-watch/capture_watcher.h"

namespace capture_watch {

CaptureWatcher::CaptureWatcher(AudioSystem& audio, std::function<void(std::string_view)> writeLine)
    : audio_(audio),
      writeLine_(std::move(writeLine)),
      onChange_([this] { report(); }),
      onDefaultDeviceChange_([this] { watch(currentInputDevice()); }) {}

void CaptureWatcher::start() {
  // Registered before the first read, so a change in between is not missed.
  audio_.addListener(SYSTEM_OBJECT, AudioProperty::defaultInputDevice, &onDefaultDeviceChange_);
  watch(currentInputDevice());
}

AudioObjectId CaptureWatcher::currentInputDevice() {
  return audio_.readProperty(SYSTEM_OBJECT, AudioProperty::defaultInputDevice).value_or(NO_DEVICE);
}

bool CaptureWatcher::deviceIsCapturing(AudioObjectId device) {
  auto running = audio_.readProperty(device, AudioProperty::runningSomewhere);
  return running && *running != 0;
}

void CaptureWatcher::watch(AudioObjectId device) {
  // No short cut for the same device: re-registering is harmless and keeps
  // the registration in step with what the audio system knows.
  if (watchedDevice_ != NO_DEVICE) {
    audio_.removeListener(watchedDevice_, AudioProperty::runningSomewhere, &onChange_);
  }
  watchedDevice_ = device;
  if (device != NO_DEVICE) {
    audio_.addListener(device, AudioProperty::runningSomewhere, &onChange_);
  }
  report();
}

void CaptureWatcher::report() {
  bool running = watchedDevice_ != NO_DEVICE && deviceIsCapturing(watchedDevice_);
  if (lastReported_ == running) return;
  lastReported_ = running;
  writeLine_(running ? "IN_USE\n" : "IDLE\n");
}

}  // namespace capture_watch
