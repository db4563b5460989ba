/*
 * Checks the id conversions in both directions, the source types by agent name, the recognised
 * error texts and the rule for a changeable list. The functions keep no state, so each case stands
 * alone.
 */
#include "tasklist-bridge/linux/akonadi/akonadi_mapping.h"

#include <gtest/gtest.h>

namespace tasklist {
namespace {

TEST(AkonadiMapping, IdsGoThereAndBack) {
  EXPECT_EQ(akonadiListId(42), "akonadi:42");
  EXPECT_EQ(akonadiCollectionOf("akonadi:42"), 42);
  EXPECT_EQ(akonadiReminderId(17), "akonadi-17");
  EXPECT_EQ(akonadiItemOf("akonadi-17"), 17);
}

TEST(AkonadiMapping, OtherIdsAreNotAkonadis) {
  // "akonadi--1" does parse, as -1, and is refused for not being positive; the twenty-digit number
  // is beyond int64_t.
  for (const char* id : {"", "akonadi-", "akonadi-x", "akonadi-17x", "akonadi--1", "akonadi-0",
                         "akonadi:17", "eds-17", "akonadi-99999999999999999999"}) {
    EXPECT_EQ(akonadiItemOf(id), std::nullopt) << id;
  }
  // The last id fails because of its space, which the number parser does not skip.
  for (const char* id : {"akonadi:", "akonadi-3", "eds:3", "akonadi: 3"}) {
    EXPECT_EQ(akonadiCollectionOf(id), std::nullopt) << id;
  }
}

TEST(AkonadiMapping, SourceTypesOfAgentTypes) {
  const std::pair<const char*, SourceType> cases[] = {
      {"akonadi_icaldir_resource", SourceType::local},
      {"akonadi_ical_resource", SourceType::local},
      {"akonadi_davgroupware_resource", SourceType::calDAV},
      {"akonadi_google_resource", SourceType::calDAV},
      {"akonadi_kolab_resource", SourceType::calDAV},
      {"akonadi_ews_resource", SourceType::exchange},
      {"akonadi_openxchange_resource", SourceType::exchange},
      {"akonadi_birthdays_resource", SourceType::birthday},
  };
  for (const auto& [agent, type] : cases) EXPECT_EQ(akonadiSourceType(agent), type) << agent;
}

TEST(AkonadiMapping, ErrorTextsItNames) {
  EXPECT_TRUE(isAkonadiConflict("Unknown error. (LLCONFLICT: revision mismatch)"));
  // Both texts open with "Unknown error.", so only the part in brackets can tell them apart.
  EXPECT_FALSE(isAkonadiConflict("Unknown error. (Item query returned empty result set)"));
  EXPECT_TRUE(isAkonadiNotFound("Unknown error. (Item query returned empty result set)"));
  EXPECT_FALSE(isAkonadiNotFound("Cannot connect to the Akonadi service."));
}

TEST(AkonadiMapping, ChangesNeedEveryItemRight) {
  // The values are change, create and delete item, then delete collection. The fourth has no say:
  // false here does no harm, and true below does not help.
  EXPECT_TRUE(allowsContentModifications({true, true, true, false}));
  EXPECT_FALSE(allowsContentModifications({false, true, true, true}));
  EXPECT_FALSE(allowsContentModifications({true, false, true, true}));
  EXPECT_FALSE(allowsContentModifications({true, true, false, true}));
}

}  // namespace
}  // namespace tasklist
