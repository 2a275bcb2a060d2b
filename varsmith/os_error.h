// Operating-system failures as the user reads them: the operation word, the
// path exactly as given, ": " and the lower-case description of the error
// number ("open /srv/settings.yml: no such file or directory"); the words are
// those of varsmith/messages.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace varsmith {

// The description of a Linux error number, or "errno N" for a number that
// has none.
std::string errnoDescription(int number);

// The description alone, empty for a number that has none; it takes no
// memory, for the message of a run that has none left.
std::string_view knownErrnoDescription(int number);

// A failed file operation; message is what follows "error: ".
struct OsError {
  std::string message;
};

OsError osError(std::string_view operation, std::string_view path, int number);

// The same with a description of the program's own.
OsError osFailure(std::string_view operation, std::string_view path, std::string_view description);

// A value or the failure that prevented it; tested right after each call.
template <typename T>
class [[nodiscard]] OsResult {
 public:
  OsResult(T value) : value_(std::move(value)) {}        // NOLINT: implicit by design
  OsResult(OsError error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  const OsError& error() const { return error_; }

 private:
  std::optional<T> value_;
  OsError error_;
};

// Success or the failure, for operations that yield nothing else.
class [[nodiscard]] OsStatus {
 public:
  OsStatus() = default;
  OsStatus(OsError error) : error_(std::move(error)) {}  // NOLINT
  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const OsError& error() const { return *error_; }

 private:
  std::optional<OsError> error_;
};

}  // namespace varsmith
