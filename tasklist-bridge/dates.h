// Timestamps and date-components records in their JSON forms.
//
// A timestamp on the wire is RFC 3339 in UTC with exactly three fractional
// digits, 2025-01-31T09:05:00.250Z; a date-components record is an object
// with "hasTime" and the keys of the fields that are set.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "protocol/json_writer.h"
#include "tasklist-bridge/reminder_store.h"

namespace tasklist {

using Json = nlohmann::json;

// "2025-03-07T08:30:00.000Z": UTC, milliseconds.
std::string isoText(Timestamp timestamp);
// The same text in a buffer of its own, for a writer that copies it at once
// (a list writes three for each reminder; a std::string would allocate each).
struct IsoChars {
  char text[48];
  size_t size;
  std::string_view view() const { return {text, size}; }
};
IsoChars isoChars(Timestamp timestamp);
// null for none.
Json iso(const std::optional<Timestamp>& timestamp);
// RFC 3339 with or without a fraction (finer than a millisecond is cut), with
// Z or a numeric offset. Anything else, a non-string included, gives none.
std::optional<Timestamp> parseISO(const Json* value);
// null for none.
void encodeComponents(nexil::JsonWriter& out, const std::optional<DateComponents>& components);
std::string encodeComponents(const std::optional<DateComponents>& components);
std::optional<DateComponents> decodeComponents(const Json* value);
// Whether every field that is set is in range, together with the others: a
// month of 1 to 12, a day that month has (February 29 when the year is a leap
// year or unknown), a year of 1 to 9999, an hour of 0 to 23, a minute and a
// second of 0 to 59.
bool isPossibleDate(const DateComponents& components);

}  // namespace tasklist
