#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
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
    Statement upsert(lease,
                     "INSERT INTO ai_settings (id, configuration) VALUES (1, ?) ON CONFLICT (id) "
                     "DO UPDATE SET configuration = excluded.configuration");
    upsert.BindAll(assistant::StoredConfigJSON(config));
    return upsert.Run();
  });
}

}  // namespace quorvel::sqlite
