// The result of an operation that can fail, for every layer of the suite:
// an Error names the file, what was being done with it and why it failed;
// a Status is ok or an Error; an Expected<T> is a value or an Error. The
// function that fails returns one; the caller decides what becomes of it
// (a log line, a message on the screen, an errorlevel), formatting text().
// See docs/errors.md.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace norva::platform {

// Made with designated initialisers, the parts not named left empty:
// Error{.file = path, .operation = "open", .reason = lastErrorText()}.
struct Error {
  std::string file{};       // the path, or empty when the caller names the file itself
  std::string operation{};  // what was being done ("open", "close", "read its size"), may be empty
  std::string reason{};     // why: a fact about the data, or lastErrorText(); may be empty

  // The parts that are there, joined with ": ": the file, "cannot " and the
  // operation, the reason. {"A.BCL", "open", "file not found"} reads
  // "A.BCL: cannot open: file not found"; {"", "", "bad magic"} reads
  // "bad magic".
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

class [[nodiscard]] Status {
 public:
  Status() = default;  // ok
  Status(Error error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Only when !ok().
  const Error& error() const {
    assert(error_.has_value());
    return *error_;
  }

 private:
  std::optional<Error> error_;
};

template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Only when ok().
  T& value() & {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  const T& value() const& {
    assert(ok());
    return *std::get_if<0>(&state_);
  }
  T&& value() && {
    assert(ok());
    return std::move(*std::get_if<0>(&state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Only when !ok().
  const Error& error() const {
    assert(!ok());
    return *std::get_if<1>(&state_);
  }
  // The error as a Status (ok when there is a value).
  Status status() const { return ok() ? Status() : Status(error()); }

 private:
  std::variant<T, Error> state_;
};

}  // namespace norva::platform
