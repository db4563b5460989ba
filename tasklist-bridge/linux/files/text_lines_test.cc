/*
 * Checks readTextLines on real files in a fresh temporary folder: a table of texts with the lines
 * each must give, then a missing path and a folder.
 */
#include "tasklist-bridge/linux/files/text_lines.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tasklist {
namespace {

using Lines = std::vector<std::string>;

TEST(TextLinesTest, SplitsAsGetlineWould) {
  PosixFileSystem files;
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char folder[] = "/tmp/text-lines-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/file";
  const std::string longLine(10000, 'x');  // more than one read
  const struct {
    std::string text;
    Lines lines;
  } cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"one\r\n\ntwo\n", {"one\r", "", "two"}},
      {longLine + "\nend", {longLine, "end"}},
  };
  for (const auto& c : cases) {
    // The unnamed stream closes at the end of this statement, so the text is in the file before
    // readTextLines opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    EXPECT_EQ(readTextLines(files, path), c.lines) << c.text.substr(0, 20);
  }
  EXPECT_EQ(readTextLines(files, std::string(folder) + "/missing"), Lines{});
  EXPECT_EQ(readTextLines(files, folder), Lines{});  // a folder reads as nothing
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tasklist
