/*
 * Builds the reported text of a Problem, where a lineNumber still at 0 means no line part.
 */
#include "document/problem.h"

#include "document/messages.h"

namespace document {

std::string readerMessage(const Problem& problem) {
  std::string message = "yaml: ";
  std::size_t lineNumber = 0;
  if (problem.line > 0) {
    if (problem.stage == Stage::Token) lineNumber = problem.line + 1;
    if (problem.stage == Stage::Structure) lineNumber = problem.line;
  }
  if (lineNumber > 0) {
    message += "line ";
    message += std::to_string(lineNumber);
    message += ": ";
  }
  message += problem.text.empty() ? std::string(messages::kUnknownProblem) : problem.text;
  return message;
}

}  // namespace document
