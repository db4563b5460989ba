/*
 * Starts a second copy of the running executable without the variable that asked for it, then
 * stays as a thin parent that forwards SIGTERM and SIGINT and ends with the child's result.
 * relaunchDisclaimed does not return on any path.
 */
#include "notebook-bridge/linux/relaunch.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "notebook-bridge/log_line.h"
#include "protocol/channel.h"

extern char** environ;

namespace notebook {
namespace {

// Shared with the signal handler, which can take no arguments of its own for the target.
volatile pid_t disclaimedChild = 0;

void relaySignal(int signal) {
  kill(disclaimedChild, signal);
}

}  // namespace

bool relaunchRequested() {
  const char* value = std::getenv(DISCLAIM_VARIABLE);
  return value && std::strcmp(value, "1") == 0;
}

void relaunchDisclaimed(const char* argv0) {
  // Dropping the variable keeps the child from being asked to relaunch again. The equals sign in
  // the prefix spares variables whose names merely begin the same way.
  const std::string prefix = std::string(DISCLAIM_VARIABLE) + "=";
  std::vector<char*> childEnvironment;
  for (char** entry = environ; *entry; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0)
      childEnvironment.push_back(*entry);
  }
  childEnvironment.push_back(nullptr);
  // The running executable itself, never a file that argv[0] names: a bare
  // name would otherwise be looked for in the current folder. The child's
  // argv[0] is the one this process was given.
  std::string name = argv0 ? argv0 : "notebook-bridge";
  char* childArguments[] = {name.data(), nullptr};

  posix_spawnattr_t attributes;
  int error = posix_spawnattr_init(&attributes);
  pid_t child = 0;
  if (error == 0) {
    error = posix_spawn(&child, "/proc/self/exe", nullptr, &attributes, childArguments,
                        childEnvironment.data());
    posix_spawnattr_destroy(&attributes);
  }
  if (error != 0) {
    logLine("could not relaunch disclaimed (" + std::to_string(error) + ")");
    std::_Exit(1);
  }
  // Must be set before the handlers are installed: kill with pid 0 would signal the whole process
  // group.
  disclaimedChild = child;

  struct sigaction relay = {};
  relay.sa_handler = relaySignal;
  sigemptyset(&relay.sa_mask);
  if (sigaction(SIGTERM, &relay, nullptr) != 0 || sigaction(SIGINT, &relay, nullptr) != 0) {
    logLine("signals will not reach the relaunched copy");
  }

  int status = 0;
  // A relayed signal can interrupt the wait, which then has to resume until the child has ended.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // Follows the shell convention: a child ended by SIGTERM (15) gives 143, while a normal exit
  // code passes through unchanged.
  std::_Exit(WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
}

}  // namespace notebook
