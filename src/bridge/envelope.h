// The result envelope of bound methods: {"data": …, "error": null | {code,
// message}}. On failure `data` carries its empty form: null for a list or an
// optional record, the zero record otherwise — the caller passes that form.
// Both a parsed-value form and a text form (for results built with the core
// JSON writers) are offered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/dispatch.h"
#include "bridge/failure.h"
#include "modules/accounts/failure.h"

namespace quorvel::bridge {

Json FailureJson(const std::optional<Failure>& failure);
Json FailureJson(const std::optional<accounts::Failure>& failure);

Json Envelope(Json data, const std::optional<Failure>& failure);
Json Envelope(Json data, const std::optional<accounts::Failure>& failure);

// `dataJson` is inserted as it stands; it must be one JSON value.
std::string EnvelopeText(std::string_view dataJson, const std::optional<Failure>& failure);
std::string EnvelopeText(std::string_view dataJson,
                         const std::optional<accounts::Failure>& failure);

// Compact text; invalid UTF-8 inside strings is written as U+FFFD.
std::string Dump(const Json& value);

}  // namespace quorvel::bridge
