// A reader problem as a value: the stage that met it, where it showed, and
// its fixed text. The reader message the user sees is built from it only
// where it is reported (readerMessage).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace document {

// The stage decides how the line of a problem shows in its message.
enum class Stage : unsigned char {
  Character,  // never a line part
  Token,      // "line N: " with N = line index + 1, none on line index 0
  Structure,  // "line N: " with N = line index, none on line index 0
  Assembly,   // never a line part
  Value,      // never a line part
  Type,       // text is the whole "unmarshal errors:" body
};

struct Problem {
  Stage stage = Stage::Character;
  std::size_t line = 0;  // line index, counted from 0
  std::string text;
};

// "yaml: ", the line part the stage calls for, and the problem text.
std::string readerMessage(const Problem& problem);

// A value or the problem that prevented it; tested right after each call.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}              // NOLINT: implicit by design
  Result(Problem problem) : problem_(std::move(problem)) {}  // NOLINT
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() & { return *value_; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }
  const Problem& problem() const { return *problem_; }
  Problem& problem() { return *problem_; }

 private:
  std::optional<T> value_;
  // Held only on failure, so that a successful result (one per event, per
  // scalar) builds and destroys no problem text.
  std::optional<Problem> problem_;
};

// Success or a problem, for operations that yield nothing else.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Problem problem) : problem_(std::move(problem)) {}  // NOLINT
  static Status success() { return Status(); }
  bool ok() const { return !problem_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Problem& problem() const { return *problem_; }

 private:
  std::optional<Problem> problem_;
};

}  // namespace document
