/*
 * Turns Akonadi's numeric ids into the bridge's text ids and back, and sorts its error texts and
 * agent types by the words they contain. Both id readers share one strict parser, so text that is
 * not wholly a prefix and a positive number gives nullopt.
 */
#include "tasklist-bridge/linux/akonadi/akonadi_mapping.h"

#include <charconv>
#include <string_view>

namespace tasklist {
namespace {

// The two prefixes differ only in their last character, which keeps a list id from being read as a
// reminder id.
constexpr std::string_view LIST_PREFIX = "akonadi:";
constexpr std::string_view REMINDER_PREFIX = "akonadi-";

std::optional<int64_t> numberAfter(std::string_view prefix, std::string_view id) {
  if (!id.starts_with(prefix)) return std::nullopt;
  id.remove_prefix(prefix.size());
  int64_t number = 0;
  auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), number);
  // from_chars stops at the first non-digit without an error, so "17x" is caught only by the end
  // check. Overflow sets the error, and "-1" parses but is not positive.
  if (error != std::errc() || end != id.data() + id.size() || number <= 0) return std::nullopt;
  return number;
}

}  // namespace

std::string akonadiListId(int64_t collection) {
  return std::string(LIST_PREFIX) + std::to_string(collection);
}

std::optional<int64_t> akonadiCollectionOf(const std::string& listId) {
  return numberAfter(LIST_PREFIX, listId);
}

std::string akonadiReminderId(int64_t item) {
  return std::string(REMINDER_PREFIX) + std::to_string(item);
}

std::optional<int64_t> akonadiItemOf(const std::string& reminderId) {
  return numberAfter(REMINDER_PREFIX, reminderId);
}

bool isAkonadiConflict(const std::string& error) {
  return error.find("LLCONFLICT") != std::string::npos;
}

bool isAkonadiNotFound(const std::string& error) {
  return error.find("Item query returned empty result set") != std::string::npos ||
         error.find("No items found") != std::string::npos;
}

SourceType akonadiSourceType(const std::string& agentType) {
  auto has = [&](std::string_view part) { return agentType.find(part) != std::string::npos; };
  // "openxchange" does not contain "exchange", so it needs a test of its own.
  if (has("ews") || has("exchange") || has("openxchange")) return SourceType::exchange;
  if (has("birthdays")) return SourceType::birthday;
  // DAV groupware (CalDAV, Nextcloud, ...), Google, Kolab: tasks kept on a server.
  if (has("dav") || has("google") || has("kolab")) return SourceType::calDAV;
  // A remote iCalendar file the ical resource reads.
  return SourceType::local;
}

}  // namespace tasklist
