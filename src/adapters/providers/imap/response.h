// What an IMAP server says (RFC 3501 §7): tagged and untagged status
// responses with their response codes, untagged data such as FETCH, SEARCH,
// EXISTS and CAPABILITY, and continuation requests, as a small value tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::imap {

struct Value {
  enum class Kind : std::uint8_t { kAtom, kString, kNil, kList };
  Kind kind = Kind::kAtom;
  std::string text;          // atoms and strings
  std::vector<Value> items;  // lists
  // A string literal that went to the body sink instead of `text`.
  bool streamed = false;
  std::uint64_t literalSize = 0;

  bool IsAtom(std::string_view name) const;  // ASCII case-insensitive
  bool IsString() const { return kind == Kind::kString; }
  bool IsNil() const { return kind == Kind::kNil; }
  bool IsList() const { return kind == Kind::kList; }
  // A number atom within 32 bits (RFC 3501 nz-number/number), else nullopt.
  std::optional<std::uint32_t> Number32() const;
  std::optional<std::uint64_t> Number64() const;
  // Strings, NIL ("") and atoms as text; lists give nullopt.
  std::optional<std::string> StringOrNil() const;
};

struct Response {
  enum class Kind : std::uint8_t { kTagged, kUntagged, kContinuation };
  Kind kind = Kind::kUntagged;
  std::string tag;  // tagged responses only

  // Status responses (OK, NO, BAD, BYE, PREAUTH), upper-cased; empty for data.
  std::string status;
  // The response code in brackets, upper-cased name and its arguments.
  std::string code;
  std::vector<Value> codeArgs;
  // Human-readable text after the status (or of a continuation request).
  std::string text;

  // Untagged data: "* 12 FETCH (...)" has number 12 and name "FETCH";
  // "* CAPABILITY ..." has no number. Name upper-cased.
  std::optional<std::uint32_t> number;
  std::string name;
  std::vector<Value> args;
  // "* SEARCH" results, as numbers (never "*").
  std::vector<std::uint32_t> search;

  // Where in the stream this response began, and how many bytes of it were
  // kept (everything but streamed body literals).
  std::uint64_t offset = 0;
  std::uint64_t bytes = 0;
  // Counts the responses of one parser from 0, so that body pieces handed
  // out while a response is read can be matched with it.
  std::uint64_t serial = 0;

  bool IsStatus(std::string_view s) const { return status == s; }
  // FETCH items of "* n FETCH (name value ...)": the value after `name`
  // (matched case-insensitively, e.g. "UID", "FLAGS", "BODY[]"), or null.
  const Value* FetchItem(std::string_view itemName) const;
};

}  // namespace quorvel::imap
