// Structures derived from the messages table and kept by triggers: counters per
// scope group, an index of lower-cased recipients and a trigram index of the
// search text. They are built after open, in batches; queries take from them
// what they already reflect and scan the rest, with the results of the scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "adapters/storage/sqlite/store_internal.h"
#include "core/result.h"

namespace quorvel::sqlite {

// Creates the per-connection view of the trigram index's terms (at open; it
// refers to the index by name, so it may exist before the index does).
Error attachIndexTerms(Lease& lease);

// What the derived structures reflect, as far as queries may use them.
struct IndexState {
  // The structures exist in this program's layout.
  bool Indexed = false;
  // The counters hold every message.
  bool Counted = false;
  // The search index holds exactly the messages with a rowid below this.
  std::int64_t IndexedBelow = 0;
};
Result<IndexState> indexState(Lease& lease);

// Inside the caller's transaction: creates the structures when missing (or of
// another layout), then adds at most `rows` messages to the counters and to
// the search index. True once both reflect every message.
Result<bool> fillIndexes(Lease& lease, std::int64_t rows);

// How a text query reaches the trigram index: the full-text expression whose
// matches include every row whose search text holds the query (rows are still
// checked with instr), "none" when no row can hold it, or nothing when the
// query must scan instead.
struct TrigramSearch {
  bool none = false;
  std::string match;
};
Result<std::optional<TrigramSearch>> trigramSearch(Lease& lease, std::string_view query);

}  // namespace quorvel::sqlite
