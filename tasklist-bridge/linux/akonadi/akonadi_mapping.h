// How KDE's task store (Akonadi) is seen as ours, apart from Akonadi's
// library: the ids of its lists and tasks, what kind of source a resource
// is, and what a collection's rights allow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

// The MIME type of a to-do in Akonadi.
inline constexpr const char* TODO_MIME_TYPE = "application/x-vnd.akonadi.calendar.todo";

// A collection's id as a list id ("akonadi:42"), and back.
std::string akonadiListId(int64_t collection);
std::optional<int64_t> akonadiCollectionOf(const std::string& listId);

// An item's id as a reminder id ("akonadi-17"), and back. Akonadi numbers
// items across all collections, so the item alone names the task.
std::string akonadiReminderId(int64_t item);
std::optional<int64_t> akonadiItemOf(const std::string& reminderId);

// The kind of source an agent type is ("akonadi_davgroupware_resource", ...).
SourceType akonadiSourceType(const std::string& agentType);

// Whether Akonadi's text for a failed modify says that the item's revision
// was no longer the one sent.
bool isAkonadiConflict(const std::string& error);

// Whether Akonadi's text for a failed fetch or delete says that there is no
// such item (any more): Akonadi has no error code for it.
bool isAkonadiNotFound(const std::string& error);

// What a collection's rights allow, as Akonadi's flags say them.
struct AkonadiRights {
  bool changeItem = false, createItem = false, deleteItem = false, deleteCollection = false;
};
// A list allows changes only where it allows all three: the bridge edits,
// creates and removes, and moves remove from one list and create in another.
inline bool allowsContentModifications(const AkonadiRights& rights) {
  return rights.changeItem && rights.createItem && rights.deleteItem;
}

}  // namespace tasklist
