/*
 * Stores the AI configuration and the analyses of messages as JSON text. The configuration is a
 * single row, and its absence reads as a default StoredConfig. An analysis is kept with the
 * fingerprint it was made for: a lookup with another fingerprint misses, and the next save
 * overwrites the row. Cached text is checked on its way out, so a damaged row gives an error and
 * not a miss.
 */
#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "modules/assistant/analysis.h"
#include "modules/assistant/errors.h"
#include "modules/assistant/json.h"

namespace quorvel::sqlite {

Result<assistant::StoredConfig> Store::AIConfig(const Context& ctx) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<assistant::StoredConfig> {
    Statement select(lease, "SELECT configuration FROM ai_settings WHERE id = 1");
    Result<bool> row = select.Step();
    if (!row) return row.error();
    if (!*row) return assistant::StoredConfig{};
    return assistant::ParseStoredConfig(select.Text(0));
  });
}

Error Store::SaveAIConfig(const Context& ctx, const assistant::StoredConfig& config) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Error {
    // The fixed id 1 makes every save after the first replace the same row.
    Statement upsert(lease,
                     "INSERT INTO ai_settings (id, configuration) VALUES (1, ?) ON CONFLICT (id) "
                     "DO UPDATE SET configuration = excluded.configuration");
    upsert.BindAll(assistant::StoredConfigJSON(config));
    return upsert.Run();
  });
}

Result<std::optional<assistant::Analysis>> Store::AIAnalysis(const Context& ctx,
                                                             const mail::MessageKey& key,
                                                             std::string_view fingerprint) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<std::optional<assistant::Analysis>> {
    Statement select(lease,
                     "SELECT result FROM ai_analyses WHERE account_id = ? AND message_id = ? "
                     "AND fingerprint = ?");
    select.BindAll(key.AccountID, key.ID, fingerprint);
    Result<bool> row = select.Step();
    if (!row) return row.error();
    // No row is an ordinary miss, returned as an empty optional and not as an error.
    if (!*row) return std::optional<assistant::Analysis>();
    std::string_view text = select.Text(0);
    // Checked ahead of decoding so that excess length is reported as kResponse with its own
    // message.
    if (text.size() > assistant::kMaxResultBytes) {
      return Error::Wrap("cached analysis too long", assistant::kResponse);
    }
    assistant::Analysis analysis;
    if (Error err = json::Decode(text, assistant::kMaxResultBytes, analysis)) {
      return Error::Wrap("cached analysis", err);
    }
    // Well-formed JSON can still break the rules for an analysis, so the decoded value is
    // validated before it is returned.
    if (Error err = assistant::Validate(analysis)) return err;
    return std::optional<assistant::Analysis>(std::move(analysis));
  });
}

Error Store::SaveAIAnalysis(const Context& ctx, const mail::MessageKey& key,
                            std::string_view fingerprint, const assistant::Analysis& analysis) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Error {
    // The conflict key leaves out the fingerprint, so a message has one cached result. Saving
    // under "b" replaces the one saved under "a", and a lookup with "a" then misses.
    Statement upsert(lease,
                     "INSERT INTO ai_analyses (account_id, message_id, fingerprint, result) "
                     "VALUES (?, ?, ?, ?) ON CONFLICT (account_id, message_id) DO UPDATE SET "
                     "fingerprint = excluded.fingerprint, result = excluded.result");
    upsert.BindAll(key.AccountID, key.ID, fingerprint, json::Encode(analysis));
    return upsert.Run();
  });
}

}  // namespace quorvel::sqlite
