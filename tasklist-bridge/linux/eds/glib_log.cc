/*
 * Passes GLib's log messages to the bridge's log: the installed writer picks the domain and text
 * out of a message's fields, and the formatter drops the message or makes it one line.
 */
#include "tasklist-bridge/linux/eds/glib_log.h"

#include <algorithm>

#include "tasklist-bridge/log_line.h"

namespace tasklist {
namespace {

// The level is a bit mask that can carry further flags, so bits are tested, most severe first: a
// warning also flagged fatal still reads "warning".
const char* levelName(GLogLevelFlags level) {
  if (level & G_LOG_LEVEL_ERROR) return "error";
  if (level & G_LOG_LEVEL_CRITICAL) return "critical";
  if (level & G_LOG_LEVEL_WARNING) return "warning";
  if (level & G_LOG_LEVEL_MESSAGE) return "message";
  if (level & G_LOG_LEVEL_INFO) return "info";
  return "debug";
}

GLogWriterOutput writeDiagnostic(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer) {
  // Both stay null when the message has no such text field; glibDiagnostic then puts "GLib" for
  // the domain and nothing for the text.
  const char* domain = nullptr;
  const char* message = nullptr;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    // Text fields have a length of -1.
    if (fields[i].length != -1) continue;
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
  }
  if (auto line = glibDiagnostic(level, domain, message)) logLine(*line);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

std::optional<std::string> glibDiagnostic(GLogLevelFlags level, const char* domain,
                                          const char* message) {
  if (g_log_writer_default_would_drop(level, domain)) return std::nullopt;
  std::string line = std::string(domain ? domain : "GLib") + " " + levelName(level) + ": " +
                     (message ? message : "");
  // Done on the whole line, so a break in the domain cannot split it either.
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

void routeGlibLog() {
  g_log_set_writer_func(writeDiagnostic, nullptr, nullptr);
}

}  // namespace tasklist
