// capture-watch: prints "IN_USE" or "IDLE" whenever the activity of the
// default microphone changes, until standard input ends.
#include <unistd.h>

#include <cstdlib>

#include "capture-watch/capture_watcher.h"
#include "capture-watch/linux/pulse_audio_system.h"
#include "protocol/channel.h"

int main() {
  capture_watch::PulseAudioSystem audio;
  audio.open();
  capture_watch::CaptureWatcher watcher(audio,
                                        [](std::string_view line) { nexil::writeAll(1, line); });
  watcher.start();
  audio.run(0, [] {
    // Input means nothing; only its end does.
    char scratch[256];
    if (read(0, scratch, sizeof scratch) <= 0) std::_Exit(0);
  });
}
