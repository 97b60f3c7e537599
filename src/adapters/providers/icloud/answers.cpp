/*
 * Turns the JSON text of iCloud answers into plain structs for the client. Each decoder first
 * passes its body through ParseObject, the one step that reports an error; after it, Member, Text
 * and Flag look up single keys and yield null, an empty string or nullopt where the shape differs.
 * Whether the decoded values are acceptable is decided by the client, not here.
 */
#include "adapters/providers/icloud/answers.h"

#include "core/json_detail.h"
#include "core/utf8.h"

namespace quorvel::icloud {

namespace {

using json::Ordered;

Result<Ordered> ParseObject(std::string_view body) {
  auto parsed = json::ParseValue(body, kMaxAnswer, json::Mode::Lenient);
  // A parse failure and valid JSON of another kind, such as an array, end in the same error, so
  // the decoders may treat the value as an object.
  if (!parsed || !parsed->is_object()) return kUnreadableAnswer;
  return parsed;
}

// The pointer refers into the parsed document and must not outlive it. A value that is no object
// acts like one without the key, so lookups can be chained without type checks.
const Ordered* Member(const Ordered& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::string Text(const Ordered& object, std::string_view key) {
  const Ordered* value = Member(object, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// nullopt keeps "not stated" apart from false. DecodeList passes that difference on, while the
// generate and success decoders fold it into false.
std::optional<bool> Flag(const Ordered& object, std::string_view key) {
  const Ordered* value = Member(object, key);
  if (value && value->is_boolean()) return value->get<bool>();
  return std::nullopt;
}

// Keys under which a generated address may be found, in order of preference.
constexpr std::string_view kAddressKeys[] = {"hme", "email", "alias", "address"};
constexpr int kAddressDepth = 3;

// The first call passes depth 1, so objects at depths 1 to 3 are searched:
// {"hme":{"hme":{"hme":"x"}}} gives "x", and one more level of nesting gives nothing.
std::string FindAddress(const Ordered& value, int depth) {
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object() || depth > kAddressDepth) return {};
  for (std::string_view key : kAddressKeys) {
    const Ordered* member = Member(value, key);
    if (!member) continue;
    std::string found = member->is_object()   ? FindAddress(*member, depth + 1)
                        : member->is_string() ? member->get<std::string>()
                                              : std::string();
    // A blank string under a preferred key does not end the search: with "hme" blank and "email"
    // filled, the email is returned.
    if (!utf8::Trim(found).empty()) return found;
  }
  return {};
}

}  // namespace

Result<ValidateAnswer> DecodeValidate(std::string_view body) {
  auto parsed = ParseObject(body);
  if (!parsed) return parsed.error();
  ValidateAnswer answer;
  if (const Ordered* services = Member(*parsed, "webservices")) {
    if (const Ordered* mail = Member(*services, "premiummailsettings")) {
      answer.ServiceURL = Text(*mail, "url");
    }
  }
  if (const Ordered* info = Member(*parsed, "dsInfo")) {
    if (const Ordered* dsid = Member(*info, "dsid")) {
      if (dsid->is_string()) {
        std::string_view text = dsid->get_ref<const std::string&>();
        while (!text.empty() && text.front() == '"') text.remove_prefix(1);
        while (!text.empty() && text.back() == '"') text.remove_suffix(1);
        answer.DSID = std::string(text);
      } else if (dsid->is_number_unsigned()) {
        // Unsigned is tested before the general integer case, which is also true for unsigned
        // numbers; values above the signed 64-bit maximum would otherwise be misread.
        answer.DSID = std::to_string(dsid->get<std::uint64_t>());
      } else if (dsid->is_number_integer()) {
        answer.DSID = std::to_string(dsid->get<std::int64_t>());
      } else if (dsid->is_number()) {
        // Not an integer: kept as written, so that the digit check refuses it.
        answer.DSID = dsid->dump();
      }
    }
    answer.AppleID = Text(*info, "appleId");
    answer.PrimaryEmail = Text(*info, "primaryEmail");
    answer.AppleIDEmail = Text(*info, "appleIdEmail");
  }
  return answer;
}

Result<ListAnswer> DecodeList(std::string_view body) {
  auto parsed = ParseObject(body);
  if (!parsed) return parsed.error();
  ListAnswer answer;
  answer.Success = Flag(*parsed, "success");
  const Ordered* result = Member(*parsed, "result");
  const Ordered* emails = result ? Member(*result, "hmeEmails") : nullptr;
  // Aliases stays unset here, whereas an empty array sets an empty vector. The client refuses the
  // first and accepts the second as a list without aliases.
  if (!emails || !emails->is_array()) return answer;
  std::vector<RawAlias> aliases;
  for (const Ordered& raw : *emails) {
    // Tested before the push, so a vector of 10000 still takes one more and the loop stops at
    // 10001. That extra entry is how the client tells an overlong list from a full one.
    if (aliases.size() > kMaxListedAliases) break;
    RawAlias alias;
    alias.Hme = Text(raw, "hme");
    alias.Email = Text(raw, "email");
    alias.AnonymousID = Text(raw, "anonymousId");
    alias.ID = Text(raw, "id");
    alias.Label = Text(raw, "label");
    alias.State = Text(raw, "state");
    alias.Status = Text(raw, "status");
    alias.Active = Flag(raw, "active");
    alias.IsActive = Flag(raw, "isActive");
    if (const Ordered* meta = Member(raw, "metaData")) alias.MetaLabel = Text(*meta, "label");
    aliases.push_back(std::move(alias));
  }
  answer.Aliases = std::move(aliases);
  return answer;
}

Result<GenerateAnswer> DecodeGenerate(std::string_view body) {
  auto parsed = ParseObject(body);
  if (!parsed) return parsed.error();
  GenerateAnswer answer;
  answer.Success = Flag(*parsed, "success").value_or(false);
  if (const Ordered* result = Member(*parsed, "result")) {
    answer.Address = utf8::Lower(utf8::Trim(FindAddress(*result, 1)));
  }
  return answer;
}

Result<bool> DecodeSuccess(std::string_view body) {
  auto parsed = ParseObject(body);
  if (!parsed) return parsed.error();
  return Flag(*parsed, "success").value_or(false);
}

}  // namespace quorvel::icloud
