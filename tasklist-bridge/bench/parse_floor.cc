// For make bench: how long parsing the text of every task file in a folder
// tree takes, the files already in memory, on one thread. Set beside a first
// listReminders, it tells how much of that request is the reading no cache
// can spare.
//
// Usage: parse_floor [--libical] FOLDER; prints the median of five rounds in
// ms. With --libical, libical's own parse alone (icalparser_parse_string),
// the floor of a cold list; without, the store's whole reader.
#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "tasklist-bridge/linux/ical/ical_component.h"
#include "tasklist-bridge/linux/ical/ical_task.h"

int main(int argc, char** argv) {
  const bool libicalAlone = argc == 3 && std::strcmp(argv[1], "--libical") == 0;
  if (argc != 2 && !libicalAlone) return 2;
  std::vector<std::string> texts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[argc - 1])) {
    if (entry.path().extension() != ".ics") continue;
    std::ifstream file(entry.path(), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    texts.push_back(text.str());
  }
  std::vector<double> rounds;
  for (int round = 0; round < 5; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (const auto& text : texts) {
      if (libicalAlone) {
        const tasklist::Component parsed(icalparser_parse_string(text.c_str()));
        if (!parsed) return 1;
      } else if (!std::holds_alternative<tasklist::ParsedTask>(tasklist::parseTaskFile(text))) {
        return 1;
      }
    }
    rounds.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count());
  }
  std::sort(rounds.begin(), rounds.end());
  std::printf("%.1f\n", rounds[2]);
}
