/*
 * Appends JSON tokens to one buffer, with a single flag in place of a stack of open containers:
 * whether the next token needs a comma before it. Values and keys pass through beforeValue, which
 * writes that comma and sets the flag; an opening bracket or a key clears it again, a closing one
 * sets it. Nesting is not checked, so the caller must balance brackets and follow each key with
 * one value. With a spill function set, text() holds only the tail not yet handed out.
 */
#include "protocol/json_writer.h"

#include <array>
#include <charconv>

#include "protocol/utf8.h"

namespace nexil {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// The bytes a JSON string holds as they are: printable ASCII but the quote,
// the backslash and the slash (escaped, as nlohmann does). A table, as every
// byte of every listed reminder passes through here.
constexpr auto PLAIN = [] {
  std::array<bool, 256> plain{};
  // DEL (0x7F) counts as plain too. Bytes from 0x80 up stay false, so that quoted() checks them as
  // UTF-8.
  for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\' && c != '/';
  return plain;
}();

}  // namespace

void JsonWriter::beforeValue() {
  if (needComma_) out_ += ',';
  needComma_ = true;
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ += '{';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  out_ += '}';
  needComma_ = true;
  spillIfFull();
  return *this;
}

JsonWriter& JsonWriter::values(std::string_view encoded) {
  // Returning before beforeValue matters: otherwise an empty block after "[" would set the flag,
  // and a following 4 would come out as "[,4".
  if (encoded.empty()) return *this;
  beforeValue();
  out_ += encoded;
  spillIfFull();
  return *this;
}

void JsonWriter::spillIfFull() {
  if (spill_ && out_.size() >= spillAt_) {
    // The view is good only during the call, as the buffer is emptied next. needComma_ survives,
    // so the next piece starts with its comma and the pieces join exactly.
    spill_(out_);
    out_.clear();
  }
}

void JsonWriter::spillEvery(size_t bytes, std::function<void(std::string_view)> spill) {
  spillAt_ = bytes;
  spill_ = std::move(spill);
  // The size is checked only after a whole object or block, so the text overshoots the limit; the
  // extra quarter leaves room for that.
  out_.reserve(bytes + bytes / 4);
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ += '[';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  out_ += ']';
  needComma_ = true;
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  quoted(name);
  out_ += ':';
  needComma_ = false;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  beforeValue();
  quoted(text);
  return *this;
}

JsonWriter& JsonWriter::integer(int64_t value) {
  beforeValue();
  // The longest int64_t takes 20 characters with its sign, so to_chars cannot run out of room.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
  return *this;
}

JsonWriter& JsonWriter::number(double value) {
  // nlohmann formats the double, so 1.0 stays "1.0" and a non-finite value becomes null.
  return this->value(Json(value));
}

JsonWriter& JsonWriter::boolean(bool value) {
  beforeValue();
  out_ += value ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::value(const Json& value) {
  beforeValue();
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  for (char c : text) {
    if (c == '/') out_ += '\\';  // only ever inside a string, as in toLineText
    out_ += c;
  }
  return *this;
}

// The escapes nlohmann writes, so both writers give the same bytes.
void JsonWriter::quoted(std::string_view text) {
  out_ += '"';
  size_t plain = 0;  // start of the run not yet copied
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && PLAIN[static_cast<unsigned char>(text[i])]) ++i;
    if (i == text.size()) break;
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      // A well-formed sequence just extends the pending run. In "caf\xe9!" the result is -1: "caf"
      // is copied, U+FFFD written, and a new run starts at "!".
      int length = utf8SequenceAt(text.substr(i));
      if (length > 0) {
        i += length;
        continue;
      }
      out_.append(text.substr(plain, i - plain));
      out_ += REPLACEMENT;
      i += -length;
      plain = i;
      continue;
    }
    out_.append(text.substr(plain, i - plain));
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '/':
        out_ += "\\/";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default: {
        static constexpr char HEX[] = "0123456789abcdef";
        out_ += "\\u00";
        out_ += HEX[c >> 4];
        out_ += HEX[c & 0xF];
      }
    }
    plain = ++i;
  }
  out_.append(text.substr(plain));
  out_ += '"';
}

}  // namespace nexil
