/*
 * Checks the formatter directly, with no log writer installed: a line break, a missing domain and
 * a dropped debug message.
 */
#include "tasklist-bridge/linux/eds/glib_log.h"

#include <gtest/gtest.h>

namespace tasklist {
namespace {

TEST(GlibLog, MessagesBecomeOneLabelledLineEachAndDebugStaysOutUnlessAskedFor) {
  EXPECT_EQ(glibDiagnostic(G_LOG_LEVEL_WARNING, "e-data-server", "Cannot open\nthe book"),
            "e-data-server warning: Cannot open the book");
  EXPECT_EQ(glibDiagnostic(G_LOG_LEVEL_CRITICAL, nullptr, "g_object_unref: assertion failed"),
            "GLib critical: g_object_unref: assertion failed");
  // A value inherited from the environment could name libecal, and the debug message would then be
  // kept.
  g_unsetenv("G_MESSAGES_DEBUG");
  EXPECT_EQ(glibDiagnostic(G_LOG_LEVEL_DEBUG, "libecal", "view started"), std::nullopt);
}

}  // namespace
}  // namespace tasklist
