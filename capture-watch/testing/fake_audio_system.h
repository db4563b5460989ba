// An audio object model for tests: devices with a running flag, a default
// that can change, reads that can be made to fail, and listeners that fire
// only when the test says so.
#pragma once

#include <algorithm>
#include <map>
#include <vector>

#include "capture-watch/audio_system.h"

namespace capture_watch {

class FakeAudioSystem final : public AudioSystem {
 public:
  struct Registration {
    AudioObjectId object;
    AudioProperty property;
    const AudioListener* listener;
    bool operator==(const Registration&) const = default;
  };

  // nullopt makes the read fail.
  std::optional<uint32_t> defaultDevice = NO_DEVICE;
  std::map<AudioObjectId, std::optional<uint32_t>> running;
  // Every add and remove, in order, as +1 / -1 with its registration.
  std::vector<std::pair<int, Registration>> calls;

  std::optional<uint32_t> readProperty(AudioObjectId object, AudioProperty property) override {
    if (property == AudioProperty::defaultInputDevice) {
      return object == SYSTEM_OBJECT ? defaultDevice : std::nullopt;
    }
    auto device = running.find(object);
    return device == running.end() ? std::nullopt : device->second;
  }
  void addListener(AudioObjectId object, AudioProperty property,
                   const AudioListener* listener) override {
    calls.emplace_back(+1, Registration{object, property, listener});
    registered_.push_back({object, property, listener});
  }
  void removeListener(AudioObjectId object, AudioProperty property,
                      const AudioListener* listener) override {
    calls.emplace_back(-1, Registration{object, property, listener});
    std::erase(registered_, Registration{object, property, listener});
  }

  // Runs every listener registered for the property, as the audio system
  // would after a change.
  void fire(AudioObjectId object, AudioProperty property) {
    auto snapshot = registered_;
    for (const auto& r : snapshot) {
      if (r.object == object && r.property == property) (*r.listener)();
    }
  }
  void fireDefaultChanged() { fire(SYSTEM_OBJECT, AudioProperty::defaultInputDevice); }
  size_t listenersOn(AudioObjectId object) const {
    return std::count_if(registered_.begin(), registered_.end(),
                         [&](const Registration& r) { return r.object == object; });
  }

 private:
  std::vector<Registration> registered_;
};

}  // namespace capture_watch
