/*
 * Joins a result's data and failure into one JSON object, either from parsed values or by splicing
 * text already written. Both failure record types pass through one template, so they look the same
 * to the page.
 */
#include "bridge/envelope.h"

#include <nlohmann/json.hpp>
#include <utility>

namespace quorvel::bridge {
namespace {

// Fits a record with Code and Message members; ordered_json keeps "code" ahead of "message".
template <class F>
Json FailureOrNull(const std::optional<F>& failure) {
  if (!failure) return nullptr;
  Json j = Json::object();
  j["code"] = failure->Code;
  j["message"] = failure->Message;
  return j;
}

Json Make(Json data, Json error) {
  Json j = Json::object();
  j["data"] = std::move(data);
  j["error"] = std::move(error);
  return j;
}

// Splices the data in without parsing it again: "null" and no failure give
// {"data":null,"error":null}.
std::string MakeText(std::string_view dataJson, const Json& error) {
  std::string text = "{\"data\":";
  text += dataJson;
  text += ",\"error\":";
  text += Dump(error);
  text += '}';
  return text;
}

}  // namespace

Json FailureJson(const std::optional<Failure>& failure) {
  return FailureOrNull(failure);
}
Json FailureJson(const std::optional<accounts::Failure>& failure) {
  return FailureOrNull(failure);
}

Json Envelope(Json data, const std::optional<Failure>& failure) {
  return Make(std::move(data), FailureJson(failure));
}
Json Envelope(Json data, const std::optional<accounts::Failure>& failure) {
  return Make(std::move(data), FailureJson(failure));
}

std::string EnvelopeText(std::string_view dataJson, const std::optional<Failure>& failure) {
  return MakeText(dataJson, FailureJson(failure));
}
std::string EnvelopeText(std::string_view dataJson,
                         const std::optional<accounts::Failure>& failure) {
  return MakeText(dataJson, FailureJson(failure));
}

std::string Dump(const Json& value) {
  // With the library's default handler, dump would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quorvel::bridge
