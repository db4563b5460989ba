/*
 * Merges a JSON object of changes into a reminder held in memory, and compares modification stamps
 * as text. Each key has its own answer to a value of the wrong type: title and calendarId are
 * ignored, notes, url and the two dates are cleared, priority falls to 0 and isCompleted to false.
 */
#include "tasklist-bridge/apply_fields.h"

#include <cctype>
#include <cstring>

#include "protocol/json_number.h"
#include "tasklist-bridge/json_member.h"
#include "tasklist-bridge/store_lookups.h"

namespace tasklist {
bool isUrl(const std::string& text) {
  static constexpr const char* URI_PUNCTUATION = "-._~:/?#[]@!$&'()*+,;=";
  if (text.empty()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // The character functions of <cctype> are undefined for negative values, which a plain char
    // may hold for bytes from 0x80 up.
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '%') {
      // The length is tested before the digits are read: for "%2" at the end of the text, i + 2
      // equals the size and the text is refused.
      if (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
          !std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
        return false;
      }
      i += 2;
    } else if (c >= 0x80 || (!std::isalnum(c) && !std::strchr(URI_PUNCTUATION, c))) {
      return false;
    }
  }
  return true;
}

Status applyFields(const Json& fields, Reminder& reminder, ReminderStore& store) {
  if (auto* title = member(fields, "title"); title && title->is_string()) {
    reminder.title = title->get<std::string>();
  }
  if (auto* notes = member(fields, "notes")) {
    reminder.notes = notes->is_string() ? std::optional(notes->get<std::string>()) : std::nullopt;
  }
  if (auto* url = member(fields, "url")) {
    bool valid = url->is_string() && isUrl(url->get_ref<const std::string&>());
    reminder.url = valid ? std::optional(url->get<std::string>()) : std::nullopt;
  }
  if (auto* priority = member(fields, "priority")) {
    reminder.priority = nexil::wholeNumber(*priority).value_or(0);
  }
  if (auto* due = member(fields, "dueDate")) reminder.dueDate = decodeComponents(due);
  if (auto* start = member(fields, "startDate")) reminder.startDate = decodeComponents(start);
  // completionDate is read only inside this branch, so sending it without isCompleted has no
  // effect.
  if (auto* completed = member(fields, "isCompleted")) {
    if (completed->is_boolean() && completed->get<bool>()) {
      reminder.isCompleted = true;
      // Without a readable date the store sets its own.
      if (auto date = parseISO(member(fields, "completionDate"))) reminder.completionDate = date;
    } else {
      reminder.isCompleted = false;
      reminder.completionDate.reset();
    }
  }
  if (auto* calendarId = member(fields, "calendarId"); calendarId && calendarId->is_string()) {
    const auto& listId = calendarId->get_ref<const std::string&>();
    auto list = calendar(store, listId);
    if (!list) return Status::notFound("no list with id " + listId);
    if (!list->allowsContentModifications) return Status::readOnly(list->title + " is read-only");
    reminder.calendarId = list->id;
  }
  return {};
}

bool lastModifiedMatches(const Reminder& reminder, const Json* expected) {
  if (!expected || !expected->is_string() || !reminder.lastModified) return true;
  // The same instant written differently, .12Z for .120Z, counts as a change.
  return isoText(*reminder.lastModified) == expected->get_ref<const std::string&>();
}

}  // namespace tasklist
