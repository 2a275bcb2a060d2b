// Typing of one scalar from its explicit tag and its text: the special
// words, integers in their bases, floats by the float pattern, timestamps
// (kept as strings) and the tag check.
#pragma once

#include <string_view>

#include "document/problem.h"
#include "document/value.h"

namespace document {

// Tags in their expanded form, as the parser delivers them.
inline constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";
inline constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
inline constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
inline constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
inline constexpr std::string_view kTagStr = "tag:yaml.org,2002:str";
inline constexpr std::string_view kTagTimestamp = "tag:yaml.org,2002:timestamp";
inline constexpr std::string_view kTagBinary = "tag:yaml.org,2002:binary";
inline constexpr std::string_view kTagMerge = "tag:yaml.org,2002:merge";
inline constexpr std::string_view kTagSeq = "tag:yaml.org,2002:seq";
inline constexpr std::string_view kTagMap = "tag:yaml.org,2002:map";
inline constexpr std::string_view kTagNonSpecific = "!";

struct Resolved {
  // The resolved tag: one of the constants above, or the given tag itself
  // when it is not one that resolution checks. Views a constant or the
  // caller's tag text.
  std::string_view tag;
  Value value;
};

// Resolves text under an explicit tag (expanded form; empty for a plain
// untagged scalar). Fails with "cannot decode ..." when the tag does not fit.
// A !!binary tag is returned with the undecoded text: see decodeBinary.
Result<Resolved> resolveScalar(std::string_view tag, std::string_view text);

// The Value of a plain untagged scalar: resolution without a tag never
// fails, so the reader's most common question skips the Result and the tag
// checks. A timestamp stays a string of its text.
Value resolvePlain(std::string_view text);

// Whether text is one of the special words (null, boolean, .inf and .nan
// spellings), exact case: the cheap test that tells a key such as "note"
// from "no" without resolving it.
bool isSpecialWord(std::string_view text);

// False when a plain untagged text (not empty) resolves to a string
// whatever it holds, so it needs no trip through resolvePlain: its first
// byte starts no number, and it is no special word (the longest has five
// letters; short words such as keys are asked about cheaply, without
// building a value).
inline bool mayResolvePlain(std::string_view text) {
  switch (text.front()) {
    case '+':
    case '-':
    case '.':
    case '~':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': return true;
    case 'y':
    case 'Y':
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case 'o':
    case 'O': return text.size() <= 5 && isSpecialWord(text);
    default: return false;
  }
}

// The texts of a plain untagged scalar that resolve to null.
inline bool isNullWord(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// The tag that a plain untagged scalar of this text resolves to, without
// building its Value: the writer's cheap question "would this read back as
// something other than a string?".
std::string_view resolvedTagOfPlain(std::string_view text);

// "!!" short form of a tag: "tag:yaml.org,2002:int" gives "!!int"; any other
// tag is returned as it is.
std::string shortTag(std::string_view tag);

}  // namespace document
