// What capture-watch needs from the machine's audio system: read one property
// of an audio object, and be told when it may have changed. Everything,
// listeners included, runs on the program's one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace capture_watch {

using AudioObjectId = uint32_t;

// The object that owns the default-input-device property.
inline constexpr AudioObjectId SYSTEM_OBJECT = 1;
// A default-input-device value of 0 means there is no device.
inline constexpr AudioObjectId NO_DEVICE = 0;

enum class AudioProperty {
  defaultInputDevice,  // on SYSTEM_OBJECT: the default input device's id
  runningSomewhere,    // on a device: non-zero while any process records from it
};

// A listener is identified by its address, which must stay valid while it is
// registered.
using AudioListener = std::function<void()>;

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // The property's value, or nothing when the read fails.
  virtual std::optional<uint32_t> readProperty(AudioObjectId object, AudioProperty property) = 0;
  virtual void addListener(AudioObjectId object, AudioProperty property,
                           const AudioListener* listener) = 0;
  virtual void removeListener(AudioObjectId object, AudioProperty property,
                              const AudioListener* listener) = 0;
};

}  // namespace capture_watch
