// Writes compact JSON text straight into one string, in the form of an output
// line (see json_line.h), without building a document first. For replies
// large enough that building and freeing the document would cost more than
// writing it: a list of thousands of reminders. nlohmann has no such writer.
//
// The caller writes each object's keys in ascending order. Text that is not
// valid UTF-8 is written with U+FFFD for each invalid sequence, as
// nlohmann's replacing error handler does, so a bad byte in a user's file
// never costs the whole reply.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "protocol/json_line.h"

namespace nexil {

class JsonWriter {
 public:
  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  JsonWriter& key(std::string_view name);

  JsonWriter& string(std::string_view text);
  JsonWriter& number(std::integral auto value) { return integer(static_cast<int64_t>(value)); }
  JsonWriter& number(double value);
  JsonWriter& boolean(bool value);
  JsonWriter& null();
  // A value built as a document elsewhere.
  JsonWriter& value(const Json& value);
  // Values another writer wrote one after another (part of an array), as
  // the next values here; nothing when `encoded` is empty.
  JsonWriter& values(std::string_view encoded);

  // Room for this many more bytes, so a large text is not copied as it grows.
  void reserve(size_t more) { out_.reserve(out_.size() + more); }
  // From now on, each time an object ends with at least `bytes` written,
  // hands the text to `spill` and goes on in the same buffer: a text of any
  // length then takes only that much memory, and goes out as it is written.
  void spillEvery(size_t bytes, std::function<void(std::string_view)> spill);
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  JsonWriter& integer(int64_t value);
  void beforeValue();
  void spillIfFull();
  void quoted(std::string_view text);

  std::string out_;
  bool needComma_ = false;
  size_t spillAt_ = 0;
  std::function<void(std::string_view)> spill_;
};

}  // namespace nexil
