// Every text of the program's own, word for word, in one place: the reader's
// problems are in document/messages.h, the descriptions of error numbers in
// the table of os_error.cpp. Placeholders ("%s", "%d") are filled with
// document::fillMessage where the text is made.
#pragma once

#include <string_view>

namespace varsmith::messages {

// The command line and the run: the one line a failed run ends with starts
// with kErrorPrefix, and each variable that names a setting is logged.
inline constexpr std::string_view kUsage = "usage: varsmith FILENAME";
inline constexpr std::string_view kErrorPrefix = "error: ";
inline constexpr std::string_view kSettingFromEnvironment = "Setting '%s' from environment.";
// The error of a variable name that names no setting; the run asks only
// whether there is one, and prints nothing for it.
inline constexpr std::string_view kInvalidSetting = "Invalid setting: %s";

// Operating-system failures: the operation word, the path exactly as
// given and a description, as "open /srv/settings.yml: no such file or
// directory". The parts stay apart for the message of a run that has no
// memory left to join them.
inline constexpr std::string_view kOperationOpen = "open";
inline constexpr std::string_view kOperationRead = "read";
inline constexpr std::string_view kOperationStat = "stat";
inline constexpr std::string_view kOperationWrite = "write";
inline constexpr std::string_view kOperationClose = "close";
// Waiting for a lock another process holds on the file.
inline constexpr std::string_view kOperationLock = "lock";
inline constexpr std::string_view kAfterOperation = " ";
inline constexpr std::string_view kAfterPath = ": ";

// Descriptions of the program's own, where no error number tells it.
inline constexpr std::string_view kUnknownErrorNumber = "errno %d";
inline constexpr std::string_view kReplacedSinceRead = "file replaced since it was read";
inline constexpr std::string_view kStillLocked = "still locked by another process after %d seconds";
// The system took fewer bytes than it was handed and reported no error;
// a message of its own, with no operation or path.
inline constexpr std::string_view kShortWrite = "short write";

// What a failed rewrite left in the file, after the failure that stopped
// it; "%s" is the description of the error that stopped the restore step.
inline constexpr std::string_view kNotFlushed = "could not be flushed to the disk (%s)";
inline constexpr std::string_view kBackButNotFlushed = "; the old content is back, but it %s";
inline constexpr std::string_view kBackTailCommentedOut =
    "; the old content is back, but the file could not be cut to its old length (%s), so the rest is commented out";
inline constexpr std::string_view kAndNotFlushed = ", and it %s";
inline constexpr std::string_view kNotBackUnreadable =
    "; the old content could not be put back (%s), so the file is left unreadable";
inline constexpr std::string_view kNotBackNewUnflushed =
    "; the old content could not be put back (%s), so the file holds the new content, which could not be flushed to "
    "the disk";

}  // namespace varsmith::messages
