// Values as bytes and back, for files this program writes for itself
// alone: native byte order, each size checked against what is left when read.
// Scalars, strings, timestamps, optionals and vectors are built in; a struct
// is coded by a function `fields(io, value)` found by argument-dependent
// lookup, which hands its members to `io(...)` in order, for writing and
// reading alike; an enum by `largestValue(E{})`, the last value it may take.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tasklist-bridge/reminder_store.h"

namespace tasklist::bytes {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void text(std::string_view bytes) { out_.append(bytes); }

  void operator()(const auto&... values) { (one(values), ...); }

 private:
  template <class T>
  void one(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      out_.push_back(value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      raw(static_cast<uint64_t>(value));
    } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
      raw(static_cast<int64_t>(value));
    } else if constexpr (std::is_same_v<T, double>) {
      raw(value);
    } else if constexpr (std::is_same_v<T, Timestamp>) {
      raw(static_cast<int64_t>(value.time_since_epoch().count()));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
      raw(static_cast<uint32_t>(value.size()));
      out_.append(value);
    } else if constexpr (IsOptional<T>::value) {
      one(value.has_value());
      if (value) one(*value);
    } else if constexpr (IsVector<T>::value) {
      raw(static_cast<uint32_t>(value.size()));
      for (const auto& element : value) one(element);
    } else {
      fields(*this, value);
    }
  }
  template <class T>
  void raw(T value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out_.append(bytes, sizeof value);
  }

  std::string& out_;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  // Takes `text` when the bytes start with it.
  bool skip(std::string_view text) {
    ok_ = ok_ && in_.starts_with(text);
    if (ok_) in_.remove_prefix(text.size());
    return ok_;
  }

  void operator()(auto&... values) { (one(values), ...); }
  bool ok() const { return ok_; }
  bool finished() const { return ok_ && in_.empty(); }

 private:
  template <class T>
  void one(T& value) {
    if (!ok_) return;
    if constexpr (std::is_same_v<T, bool>) {
      uint8_t byte = 0;
      raw(byte);
      if (byte > 1) ok_ = false;
      value = byte == 1;
    } else if constexpr (std::is_enum_v<T>) {
      int64_t number = 0;
      raw(number);
      if (number < 0 || number > largestValue(T{})) ok_ = false;
      value = static_cast<T>(number);
    } else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
      uint64_t number = 0;
      raw(number);
      if (!std::in_range<T>(number)) ok_ = false;
      value = static_cast<T>(number);
    } else if constexpr (std::is_integral_v<T>) {
      int64_t number = 0;
      raw(number);
      if (!std::in_range<T>(number)) ok_ = false;
      value = static_cast<T>(number);
    } else if constexpr (std::is_same_v<T, double>) {
      raw(value);
    } else if constexpr (std::is_same_v<T, Timestamp>) {
      int64_t ms = 0;
      raw(ms);
      value = Timestamp(std::chrono::milliseconds(ms));
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
      // A view is of the bytes read, which must outlive it.
      uint32_t size = 0;
      raw(size);
      if (!ok_ || size > in_.size()) {
        ok_ = false;
        return;
      }
      value = in_.substr(0, size);
      in_.remove_prefix(size);
    } else if constexpr (IsOptional<T>::value) {
      bool present = false;
      one(present);
      if (!present) {
        value.reset();
      } else {
        if (!value) value.emplace();
        one(*value);
      }
    } else if constexpr (IsVector<T>::value) {
      uint32_t count = 0;
      raw(count);
      // Each element takes a byte at least: a count beyond what is left is
      // no list of ours.
      if (!ok_ || count > in_.size()) {
        ok_ = false;
        return;
      }
      value.resize(count);
      for (auto& element : value) one(element);
    } else {
      fields(*this, value);
    }
  }
  template <class T>
  void raw(T& value) {
    if (in_.size() < sizeof value) {
      ok_ = false;
      return;
    }
    std::memcpy(&value, in_.data(), sizeof value);
    in_.remove_prefix(sizeof value);
  }

  std::string_view in_;
  bool ok_ = true;
};

}  // namespace tasklist::bytes
