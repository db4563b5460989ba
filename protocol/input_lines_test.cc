/*
 * Feeds bytes through a pipe to InputLines and compares the lines that come out, under the cleaned
 * and raw rules and with an unended last line delivered or dropped.
 */
#include "protocol/input_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

namespace nexil {
namespace {

// The writer needs its own thread: a pipe holds a limited amount, so a large input blocks in write
// until next() drains it.
std::vector<std::string> readAllLines(const std::string& input, LineText text = LineText::cleaned,
                                      UnendedLastLine unended = UnendedLastLine::delivered) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    // In two pieces, so that a line is split across reads.
    size_t half = input.size() / 2;
    EXPECT_EQ(write(fds[1], input.data(), half), static_cast<ssize_t>(half));
    EXPECT_EQ(write(fds[1], input.data() + half, input.size() - half),
              static_cast<ssize_t>(input.size() - half));
    // Closing the write end is what lets read return 0; without it the last next() would block
    // forever.
    close(fds[1]);
  });
  InputLines lines(fds[0], text, unended);
  std::vector<std::string> all;
  while (auto line = lines.next()) all.push_back(*line);
  writer.join();
  close(fds[0]);
  return all;
}

TEST(InputLines, FramesOnLineFeedsAndDropsACarriageReturnBeforeOne) {
  // Only a carriage return directly before the line feed goes, so the one inside "three\rx" stays.
  EXPECT_EQ(readAllLines("one\r\ntwo\n\nthree\rx\nlast"),
            (std::vector<std::string>{"one", "two", "", "three\rx", "last"}));
  EXPECT_EQ(readAllLines(""), std::vector<std::string>{});
  EXPECT_EQ(readAllLines("only\n"), std::vector<std::string>{"only"});
}

TEST(InputLines, ReplacesInvalidUtf8AndHasNoLengthLimit) {
  // The line is cut before it is cleaned, so the unfinished sequence at \xC3 cannot swallow the
  // line feed after it.
  EXPECT_EQ(readAllLines("a\xff"
                         "b\xC3\n\xE2\x82\xAC\n"),
            (std::vector<std::string>{"a\xEF\xBF\xBD"
                                      "b\xEF\xBF\xBD",
                                      "\xE2\x82\xAC"}));
  // Far longer than one read, so each line is gathered over many.
  std::string big(3'000'000, 'x');
  EXPECT_EQ(readAllLines(big + "\n" + big), (std::vector<std::string>{big, big}));
}

TEST(InputLines, RawLinesKeepTheirBytesAndAnUnendedLastLineCanBeDropped) {
  const std::string input = "one\r\ntwo\n\nbad\xff\nlast";
  EXPECT_EQ(readAllLines(input, LineText::raw, UnendedLastLine::dropped),
            (std::vector<std::string>{"one\r", "two", "", "bad\xff"}));
  EXPECT_EQ(readAllLines(input, LineText::raw, UnendedLastLine::delivered),
            (std::vector<std::string>{"one\r", "two", "", "bad\xff", "last"}));
  EXPECT_EQ(readAllLines("only\n", LineText::raw, UnendedLastLine::dropped),
            std::vector<std::string>{"only"});
}

}  // namespace
}  // namespace nexil
