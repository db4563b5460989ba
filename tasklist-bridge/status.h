// The outcome of an operation at the edge of the platform: success, or a code
// that tells the caller what kind of failure it was and a message for people.
#pragma once

#include <string>
#include <string_view>

namespace tasklist {

class [[nodiscard]] Status {
 public:
  enum class Code {
    ok,
    notFound,  // no such list or reminder (any more)
    readOnly,  // the list does not allow changes
    conflict,  // another program changed the same thing meanwhile; read again
    failed,    // the store could not do it (a file system error, a format it cannot write)
    invalid,   // what was asked breaks a rule of the store's format; the message says which
  };

  Status() = default;  // success
  static Status notFound(std::string message) { return {Code::notFound, std::move(message)}; }
  static Status readOnly(std::string message) { return {Code::readOnly, std::move(message)}; }
  static Status conflict(std::string message) { return {Code::conflict, std::move(message)}; }
  static Status failed(std::string message) { return {Code::failed, std::move(message)}; }
  static Status invalid(std::string message) { return {Code::invalid, std::move(message)}; }
  // "context: <the system's text for error>"; pass errno as read right after
  // the failing call.
  static Status fromErrno(std::string_view context, int error);

  bool ok() const { return code_ == Code::ok; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  // The same failure, its message led by more context.
  Status withContext(std::string_view context) const;

 private:
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  Code code_ = Code::ok;
  std::string message_;
};

}  // namespace tasklist
