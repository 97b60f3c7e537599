// nlohmann::ordered_json behind the JSON layer, for .cpp files that need more
// than the writers and the reader offer. Never include this from a header: it
// is the heaviest include of the project.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>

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

// The text as a JSON string value, invalid UTF-8 replaced.
Ordered StringValue(std::string_view text);

}  // namespace quorvel::json
