// Waiting for a unix socket file to appear, without polling: the socket's
// folder is watched with inotify, or, while that folder does not exist, the
// nearest folder above it that does; the folders above are watched for
// going away. The watch follows folders as they are made, removed, moved
// away and made again (a server's runtime folder goes away with the server
// in many set-ups), so a socket made again is always seen.
//
// The owner reads events when fd() is readable, on whatever loop it runs
// (libpulse's, or a thread's poll); one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/unique_fd.h"

namespace nexil {

// The nearest folder that exists at or above the parent folder of path ("."
// for a relative path none of whose folders exists).
std::string nearestExistingFolder(const std::string& path);

class SocketWatch {
 public:
  explicit SocketWatch(std::string socketPath);
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // Starts watching; false when inotify cannot be had, errno saying why.
  bool start();
  // Readable when events wait; -1 before a successful start.
  int fd() const { return inotify_.get(); }
  // Takes in what waits: true when the socket may have appeared since the
  // last call (it was made, or exists once a folder on its way was made, or
  // events were lost). Nothing waiting gives false.
  bool takeEvents();
  // Whether the socket file is there now.
  bool socketExists() const;

 private:
  void arm();

  const std::string socketPath_;
  const std::string socketFolder_;
  std::string watchedFolder_;  // the nearest existing folder
  UniqueFd inotify_;
  std::vector<int> watches_;  // the nearest folder's first, then those above it
};

}  // namespace nexil
