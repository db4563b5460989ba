// capture-watch: prints "IN_USE" or "IDLE" whenever the activity of the
// default microphone changes, until standard input ends.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "capture-watch/capture_watcher.h"
#include "capture-watch/linux/pulse_audio_system.h"
#include "protocol/channel.h"
#include "protocol/command_line.h"

namespace {

constexpr const char* USAGE = R"(Usage: capture-watch [--version | --help]
Prints IN_USE or IDLE, one per line, at start and whenever the default
microphone starts or stops being recorded from, through the session's
PulseAudio server (or PipeWire's pipewire-pulse). Ends, with status 0, when its
standard input ends or its standard output is closed.
Environment:
  PULSE_SERVER, PULSE_RUNTIME_PATH, XDG_RUNTIME_DIR  where the server is, as
                                                    for every PulseAudio client
)";

}  // namespace

int main(int argc, char** argv) {
  nexil::answerCommandLine(argc, argv, "capture-watch", USAGE);
  // A parent that stops reading ends us with status 0 at the next line,
  // as its closing our input would: not with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // Started with standard input closed, the first file opened (libpulse's
  // wake-up pipe) would become descriptor 0 and be taken for our input: an
  // input closed at start is one that has ended.
  if (fcntl(0, F_GETFD) < 0 && open("/dev/null", O_RDONLY | O_CLOEXEC) != 0) std::_Exit(0);
  capture_watch::PulseAudioSystem audio;
  // Input means nothing; only its end does, which ends the program at once,
  // but not before the first line: that says what held at start.
  static bool started = false, ended = false;
  audio.open(0, [] {
    char scratch[256];
    if (read(0, scratch, sizeof scratch) > 0) return true;
    if (started) std::_Exit(0);
    ended = true;
    return false;
  });
  capture_watch::CaptureWatcher watcher(audio, [](std::string_view line) {
    if (!nexil::writeAll(1, line)) std::_Exit(0);
  });
  watcher.start();
  if (ended) std::_Exit(0);
  started = true;
  audio.run();
}
