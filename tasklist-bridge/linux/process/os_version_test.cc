/*
 * Runs prettyName on real files in a fresh temporary folder, so reading and parsing are tested
 * together, from the preferred file down to the fixed fallback.
 */
#include "tasklist-bridge/linux/process/os_version.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tasklist {
namespace {

// Inside a Flatpak sandbox the host's os-release comes first; the
// runtime's own is only the fallback.
TEST(OsVersionTest, TheFirstFileThatNamesTheSystemWins) {
  PosixFileSystem files;
  // mkdtemp writes the final name over the X's, so this has to be a writable array.
  char folder[] = "/tmp/os-version-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string host = std::string(folder) + "/host";
  const std::string runtime = std::string(folder) + "/runtime";
  const std::string nameless = std::string(folder) + "/nameless";
  std::ofstream(host) << "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\n";
  // Single quotes here and double quotes above, so both styles are stripped.
  std::ofstream(runtime) << "PRETTY_NAME='GNOME 48 (Flatpak runtime)'\n";
  std::ofstream(nameless) << "ID=debian\n";
  // Never created, so opening it fails.
  const std::string missing = std::string(folder) + "/missing";

  EXPECT_EQ(prettyName(files, {host, runtime}), "Debian GNU/Linux 13 (trixie)");
  EXPECT_EQ(prettyName(files, {missing, runtime}), "GNOME 48 (Flatpak runtime)");
  EXPECT_EQ(prettyName(files, {nameless, runtime}), "GNOME 48 (Flatpak runtime)");
  EXPECT_EQ(prettyName(files, {missing, nameless}), "Linux");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tasklist
