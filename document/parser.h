// Structure stage: fits tokens into documents and nodes and hands them on as
// events, one per call. Only as much of the text is decoded and scanned as
// the events asked for so far need.
#pragma once

#include <memory>
#include <string_view>

#include "document/event.h"
#include "document/problem.h"

namespace document {

class Parser {
 public:
  // The text must outlive the Parser.
  explicit Parser(std::string_view text);
  ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  Parser(Parser&&) = delete;
  Parser& operator=(Parser&&) = delete;

  // The next event, or the first problem met. After a problem, or after
  // StreamEnd, no further call is made.
  Result<Event> next();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace document
