#include "capture-watch/capture_watcher.h"

#include <gtest/gtest.h>

#include <string>

#include "capture-watch/testing/fake_audio_system.h"

namespace capture_watch {
namespace {

constexpr AudioObjectId MIC_A = 40;
constexpr AudioObjectId MIC_B = 41;

class CaptureWatcherTest : public ::testing::Test {
 protected:
  FakeAudioSystem audio;
  std::string output;
  CaptureWatcher watcher{audio, [this](std::string_view line) { output += line; }};

  std::string takeOutput() { return std::exchange(output, {}); }
  void setRunning(AudioObjectId device, bool running) {
    audio.running[device] = running ? 1 : 0;
    audio.fire(device, AudioProperty::runningSomewhere);
  }
  void setDefault(AudioObjectId device) {
    audio.defaultDevice = device;
    audio.fireDefaultChanged();
  }
};

TEST_F(CaptureWatcherTest, FirstLineTellsTheStateAtStart) {
  struct Case {
    std::optional<uint32_t> defaultDevice;
    std::optional<uint32_t> running;
    const char* line;
    size_t deviceListeners;
  };
  for (const Case& c : std::initializer_list<Case>{
           {NO_DEVICE, 1, "IDLE\n", 0},     // no default device
           {std::nullopt, 1, "IDLE\n", 0},  // the default cannot be read
           {MIC_A, 1, "IN_USE\n", 1},
           {MIC_A, 7, "IN_USE\n", 1},  // any non-zero value is running
           {MIC_A, 0, "IDLE\n", 1},
           {MIC_A, std::nullopt, "IDLE\n", 1},  // a failed read is not running
       }) {
    FakeAudioSystem machine;
    machine.defaultDevice = c.defaultDevice;
    machine.running[MIC_A] = c.running;
    std::string out;
    CaptureWatcher starting(machine, [&](std::string_view line) { out += line; });
    starting.start();
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(machine.listenersOn(MIC_A), c.deviceListeners);
    // The default-device listener is registered before anything is read.
    ASSERT_FALSE(machine.calls.empty());
    EXPECT_EQ(machine.calls.front().second.object, SYSTEM_OBJECT);
  }
}

TEST_F(CaptureWatcherTest, PrintsOnlyWhenTheStateChanges) {
  audio.defaultDevice = MIC_A;
  audio.running[MIC_A] = 0;
  watcher.start();
  EXPECT_EQ(takeOutput(), "IDLE\n");

  setRunning(MIC_A, true);
  setRunning(MIC_A, true);
  audio.fire(MIC_A, AudioProperty::runningSomewhere);
  EXPECT_EQ(takeOutput(), "IN_USE\n");
  setRunning(MIC_A, false);
  setRunning(MIC_A, false);
  EXPECT_EQ(takeOutput(), "IDLE\n");
  // A device that is not the default changes nothing.
  audio.running[MIC_B] = 1;
  audio.fire(MIC_B, AudioProperty::runningSomewhere);
  EXPECT_EQ(takeOutput(), "");
}

TEST_F(CaptureWatcherTest, FollowsTheDefaultDevice) {
  audio.running[MIC_A] = 1;
  audio.running[MIC_B] = 1;
  audio.defaultDevice = MIC_A;
  watcher.start();
  EXPECT_EQ(takeOutput(), "IN_USE\n");

  setDefault(MIC_B);  // running to running: no line
  EXPECT_EQ(takeOutput(), "");
  EXPECT_EQ(audio.listenersOn(MIC_A), 0u);
  EXPECT_EQ(audio.listenersOn(MIC_B), 1u);

  setRunning(MIC_A, false);  // the old device no longer matters
  EXPECT_EQ(takeOutput(), "");

  setDefault(MIC_A);  // running to idle: exactly one line
  EXPECT_EQ(takeOutput(), "IDLE\n");

  setDefault(NO_DEVICE);  // unplugged: nothing watched, still idle
  EXPECT_EQ(takeOutput(), "");
  EXPECT_EQ(audio.listenersOn(MIC_A) + audio.listenersOn(MIC_B), 0u);

  setDefault(MIC_B);
  EXPECT_EQ(takeOutput(), "IN_USE\n");
  audio.defaultDevice = std::nullopt;  // a failed read counts as no device
  audio.fireDefaultChanged();
  EXPECT_EQ(takeOutput(), "IDLE\n");
}

// The default device said again (as a server says after any change of its
// defaults): no line, and the device stays watched once.
TEST_F(CaptureWatcherTest, TheSameDefaultDeviceAgainChangesNothing) {
  audio.defaultDevice = MIC_A;
  audio.running[MIC_A] = 1;
  watcher.start();
  EXPECT_EQ(takeOutput(), "IN_USE\n");

  audio.fireDefaultChanged();
  EXPECT_EQ(takeOutput(), "");
  EXPECT_EQ(audio.listenersOn(MIC_A), 1u);
  setRunning(MIC_A, false);
  EXPECT_EQ(takeOutput(), "IDLE\n");
}

}  // namespace
}  // namespace capture_watch
