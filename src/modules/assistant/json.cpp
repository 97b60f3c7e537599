/*
 * Maps the assistant's records to and from JSON. Writers and readers of one record must use the
 * same member names, since stored configurations are read back by them. Nested records go through
 * their own overloads, as Config does for Features, and StoredConfigJSON and ParseStoredConfig
 * wrap this for the stored row.
 */
#include "modules/assistant/json.h"

#include "modules/assistant/errors.h"
#include "modules/mail/json.h"

namespace quorvel::assistant {

json::ObjectWriter ToJSON(const Features& features) {
  json::ObjectWriter w;
  w.Field("summary", features.Summary)
      .Field("highlights", features.Highlights)
      .Field("tasks", features.Tasks)
      .Field("reply", features.Reply);
  return w;
}

// Carries hasKey but no key, so a configuration can be shown or stored without exposing the
// secret.
json::ObjectWriter ToJSON(const Config& config) {
  json::ObjectWriter w;
  w.Field("provider", config.Provider)
      .Field("customName", config.CustomName)
      .Field("baseUrl", config.BaseURL)
      .Field("model", config.Model)
      .Field("features", config.Features)
      .Field("style", config.Style)
      .Field("hasKey", config.HasKey);
  return w;
}

// Returns nothing: a failed read stays with the reader and comes out at Finish, as in
// ParseStoredConfig.
void ReadJSON(json::ObjectReader& r, Features& features) {
  r.Get("summary", features.Summary)
      .Get("highlights", features.Highlights)
      .Get("tasks", features.Tasks)
      .Get("reply", features.Reply);
}

void ReadJSON(json::ObjectReader& r, Config& config) {
  r.Get("provider", config.Provider)
      .Get("customName", config.CustomName)
      .Get("baseUrl", config.BaseURL)
      .Get("model", config.Model)
      .Get("features", config.Features)
      .Get("style", config.Style)
      .Get("hasKey", config.HasKey);
}

// The key travels beside the configuration, not inside it, which keeps it out of whatever writes a
// Config.
void ReadJSON(json::ObjectReader& r, SaveRequest& request) {
  r.Get("config", request.Config).Get("apiKey", request.APIKey);
}

void ReadJSON(json::ObjectReader& r, ConnectionRequest& request) {
  r.Get("operationId", request.OperationID)
      .Get("provider", request.Provider)
      .Get("customName", request.CustomName)
      .Get("baseUrl", request.BaseURL)
      .Get("model", request.Model)
      .Get("apiKey", request.APIKey);
}

// Only decodes; CheckRequest later judges the account, the message identifier and the language.
void ReadJSON(json::ObjectReader& r, AnalyzeRequest& request) {
  r.Get("operationId", request.OperationID)
      .Get("key", request.Key)
      .Get("language", request.Language);
}

// Parts emptied by Blank are still written, as empty values, so the set of members does not depend
// on the features.
json::ObjectWriter ToJSON(const Analysis& a) {
  json::ObjectWriter w;
  w.Field("summary", a.Summary)
      .Field("highlights", a.Highlights)
      .Field("tasks", a.Tasks)
      .Field("reply", a.Reply)
      .Field("model", a.Model)
      .Field("generatedAt", a.GeneratedAt)
      .Field("truncated", a.Truncated);
  return w;
}

// Applies no length or count limits; those belong to Validate.
void ReadJSON(json::ObjectReader& r, Analysis& a) {
  r.Get("summary", a.Summary)
      .Get("highlights", a.Highlights)
      .Get("tasks", a.Tasks)
      .Get("reply", a.Reply)
      .Get("model", a.Model)
      .Get("generatedAt", a.GeneratedAt)
      .Get("truncated", a.Truncated);
}

std::string StoredConfigJSON(const StoredConfig& stored) {
  json::ObjectWriter w;
  // Holds the reference to the credential, never the key itself.
  w.Field("config", stored.Config).Field("credentialRef", stored.CredentialRef);
  return w.Dump();
}

Result<StoredConfig> ParseStoredConfig(std::string_view text) {
  // Oversized text is refused with the plain code before any parsing, while later failures are
  // wrapped with their context.
  if (text.size() > kMaxStoredConfig) return kInvalid;
  StoredConfig stored;
  auto reader = json::Parse(text, kMaxStoredConfig, json::Mode::Lenient);
  if (!reader) return Error::Wrap("assistant configuration", reader.error());
  reader->Get("config", stored.Config).Get("credentialRef", stored.CredentialRef);
  // Must follow the reads, because it reports their errors. On failure the partly filled record is
  // dropped.
  if (Error err = reader->Finish()) return Error::Wrap("assistant configuration", err);
  return stored;
}

}  // namespace quorvel::assistant
