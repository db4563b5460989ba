// A channel for tests that keeps every line it is given, as written.
#pragma once

#include <string>
#include <vector>

#include "protocol/channel.h"

namespace nexil {

class RecordingChannel final : public Channel {
 public:
  // The lines written since the last call, without their line feeds.
  std::vector<std::string> take() {
    std::vector<std::string> taken;
    taken.swap(lines_);
    return taken;
  }

 protected:
  void writeLine(std::string_view line) override {
    lines_.emplace_back(line.substr(0, line.size() - 1));
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace nexil
