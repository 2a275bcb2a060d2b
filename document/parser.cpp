#include "document/parser.h"

// Placeholder until the syntax stages land: every text is refused.
namespace document {

struct Parser::Impl {
  std::string_view text;
};

Parser::Parser(std::string_view text) : impl_(std::make_unique<Impl>(Impl{text})) {}
Parser::~Parser() = default;

Result<Event> Parser::next() { return Problem{Stage::Structure, 0, ""}; }

}  // namespace document
