/*
 * Checks the mapping functions on values built in memory, with no running EDS: ids, source kinds,
 * error codes, colours and modification times. Table-driven cases print the backend or the message
 * on failure, so the row at fault can be told. Errors, sources and components are made with the
 * libraries' own constructors, so the functions meet the same types as in the store.
 */
#include "tasklist-bridge/linux/eds/eds_mapping.h"

#include <gtest/gtest.h>

namespace tasklist {
namespace {

TEST(EdsMapping, IdsKeepListsApartAndStayTheSame) {
  EXPECT_EQ(edsListId("work-uid"), "eds:work-uid");
  const std::string id = edsReminderId("work-uid", "task@x");
  EXPECT_TRUE(id.starts_with("eds-")) << id;
  // The store relies on this repeatability to find a task again after writing it.
  EXPECT_EQ(edsReminderId("work-uid", "task@x"), id);
  // A UID is unique only within its list.
  EXPECT_NE(edsReminderId("home-uid", "task@x"), id);
}

TEST(EdsMapping, BackendsAreKindsOfSource) {
  const struct {
    const char* backend;
    SourceType type;
  } cases[] = {{"local", SourceType::local},        {"caldav", SourceType::calDAV},
               {"google", SourceType::calDAV},      {"webdav", SourceType::calDAV},
               {"ews", SourceType::exchange},       {"contacts", SourceType::birthday},
               {"weather", SourceType::subscribed}, {"webcal", SourceType::subscribed}};
  for (const auto& c : cases) EXPECT_EQ(edsSourceType(c.backend), c.type) << c.backend;
}

TEST(EdsMapping, RefusalsBecomeTheStoresCodes) {
  // BUSY stands for the codes with no case of their own, which end as a plain failure.
  const struct {
    GQuark domain;
    int code;
    Status::Code expected;
  } cases[] = {
      {E_CLIENT_ERROR, E_CLIENT_ERROR_OUT_OF_SYNC, Status::Code::conflict},
      {E_CAL_CLIENT_ERROR, E_CAL_CLIENT_ERROR_OBJECT_NOT_FOUND, Status::Code::notFound},
      {E_CLIENT_ERROR, E_CLIENT_ERROR_PERMISSION_DENIED, Status::Code::readOnly},
      {E_CLIENT_ERROR, E_CLIENT_ERROR_BUSY, Status::Code::failed},
  };
  for (const auto& c : cases) {
    // A fresh holder for each row, because GLib expects an empty error pointer when it sets an
    // error.
    ErrorOut error;
    g_set_error(error.out(), c.domain, c.code, "as EDS says it");
    const Status status = edsWriteStatus(error, "the reminder");
    EXPECT_EQ(status.code(), c.expected) << status.message();
  }
  // No error at all maps to success.
  EXPECT_TRUE(edsWriteStatus(ErrorOut(), "the reminder").ok());
}

TEST(EdsMapping, AListsColourIsItsTaskListsColour) {
  const auto colorOf = [](const char* text) {
    ErrorOut error;
    // Made without a D-Bus object, the source is a scratch one and needs no registry.
    Owned<ESource> source(e_source_new(nullptr, nullptr, error.out()));
    EXPECT_TRUE(source) << (error.get() ? error.get()->message : "");
    if (text) {
      e_source_selectable_set_color(
          E_SOURCE_SELECTABLE(e_source_get_extension(source.get(), E_SOURCE_EXTENSION_TASK_LIST)),
          text);
    }
    return edsColor(source.get());
  };
  // 0x33 is 51, and 51 / 255 is 0.2; the last 1.0 is the opacity, which the text does not carry.
  EXPECT_EQ(colorOf("#ff0033"), (std::vector<double>{1.0, 0.0, 0.2, 1.0}));
  // EDS gives a list it was told no colour a colour of its own.
  EXPECT_TRUE(colorOf(nullptr).has_value());
  // Without a leading '#' nothing is scanned, so a colour name gives no colour rather than a wrong
  // one.
  EXPECT_EQ(colorOf("red"), std::nullopt);
}

TEST(EdsMapping, LastModifiedIsTheComponentsOwn) {
  Owned<ICalComponent> dated(i_cal_component_new_from_string(
      "BEGIN:VTODO\r\nUID:a\r\nLAST-MODIFIED:20250301T100000Z\r\nEND:VTODO\r\n"));
  // 10:00 UTC on 1 March 2025, in seconds since the epoch.
  EXPECT_EQ(edsLastModified(dated.get()), Timestamp{std::chrono::seconds(1740823200)});
  Owned<ICalComponent> undated(
      i_cal_component_new_from_string("BEGIN:VTODO\r\nUID:a\r\nEND:VTODO\r\n"));
  EXPECT_EQ(edsLastModified(undated.get()), Timestamp{});
  EXPECT_EQ(edsWrapped("BEGIN:VTODO\r\nEND:VTODO\r\n"),
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Nexil//tasklist-bridge//EN\r\n"
            "BEGIN:VTODO\r\nEND:VTODO\r\nEND:VCALENDAR\r\n");
}

}  // namespace
}  // namespace tasklist
