// nlohmann::ordered_json behind the JSON layer, for .cpp files that need more
// than the writers and the reader offer. Never include this from a header: it
// is the heaviest include of the project.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <utility>

#include "core/json.h"

namespace quorvel::json {

using Ordered = nlohmann::ordered_json;

struct ObjectWriter::Impl {
  Ordered value = Ordered::object();
};

struct ArrayWriter::Impl {
  Ordered value = Ordered::array();
};

// Compact text with invalid UTF-8 replaced by U+FFFD; never throws on text.
std::string Dump(const Ordered& value);

// Parses any top-level value with the checks of json::Parse (size, trailing
// data, depth, duplicate keys in strict mode).
Result<Ordered> ParseValue(std::string_view text, std::size_t maxBytes, Mode mode);

// A reader over `node`, an object inside `root` (which keeps it alive).
ObjectReader ReaderOver(std::shared_ptr<const Ordered> root, const Ordered* node, Mode mode,
                        std::string path = {});

// The text as a JSON string value; Dump replaces invalid UTF-8.
Ordered StringValue(std::string_view text);

// The parsed form of anything the writers accept (a record with ToJSON, a list).
template <class T>
Ordered ToValue(const T& value) {
  ArrayWriter array;
  array.Add(value);
  return std::move(array.impl().value.front());
}

// Parses record text by the rules of json::Decode (valid UTF-8 required,
// lenient keys) without reading it, for callers that must wipe the tree.
Result<Ordered> ParseRecord(std::string_view text, std::size_t maxBytes);
// Reads a parsed value (kept alive by the caller) by the rules of json::Decode:
// `read` gets a reader whose key "" is the value.
Error ReadParsed(const Ordered& value, const std::function<void(ObjectReader&)>& read);

}  // namespace quorvel::json
