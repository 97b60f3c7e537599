// The derived structures' schema, their triggers and the batched fill.
//
// `derived_state` says which messages each part reflects, by rowid:
// - the counters: every message once `counts_complete`, else those below
//   `counted_below`; kept by cheap triggers on every write;
// - the search index (trigrams and recipients): exactly the messages below
//   `indexed_below`. Messages stored later sit above it until the background
//   fill indexes them, so that storing a message never pays for tokenising its
//   text; queries scan that tail and take the rest from the index.
// Triggers act only on reflected rows and the fill moves the bounds upwards, so
// a message changed during the fill is counted once, with its latest values.
// The rowid is stable: VACUUM keeps the rowids of a table that has indexes.
//
// Triggers use built-in functions only, so that any connection to the file
// (another process, an older build) keeps the structures right.
#include "adapters/storage/sqlite/indexes.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "adapters/storage/sqlite/store.h"

namespace quorvel::sqlite {
namespace {

// Messages per fill transaction: tokenising takes about a millisecond per
// message, so calls waiting for the connection are served between batches.
constexpr std::int64_t kFillBatch = 100;
constexpr auto kFillPause = std::chrono::milliseconds(5);
// How often new messages are looked for once everything is indexed, and how
// long to wait after a failed batch (a busy file) before trying again.
constexpr auto kIdlePause = std::chrono::seconds(1);
constexpr auto kRetryPause = std::chrono::seconds(30);

// Bumped whenever the layout below changes; a file holding another layout has
// its structures dropped and rebuilt.
constexpr std::int64_t kLayout = 1;

// Text a recipient value is indexed under. A value of ASCII bytes only (no NUL,
// no byte above 0x7F) is stored folded with lower(), which then equals the
// per-code-point lower case; any other value is stored as it is and folded with
// unicode_lower() when a query reads it.
std::string asciiTest(const std::string& value) {
  return "(length(" + value + ") = length(CAST(" + value + " AS BLOB)) AND " + value +
         " NOT GLOB '*[^' || char(1) || '-' || char(127) || ']*')";
}

// (ascii, address, message) for every non-null element of `summary`'s
// recipients, read as the plain query reads them (json_each); `from` and
// `where` add the row source of a fill.
std::string recipientRows(const std::string& summary, const std::string& rowid,
                          const std::string& from = "", const std::string& where = "") {
  return "SELECT " + asciiTest("j.value") + " AS ascii, CASE WHEN " + asciiTest("j.value") +
         " THEN lower(j.value) ELSE j.value END AS address, " + rowid + " AS message FROM " + from +
         "json_each(CASE WHEN json_valid(" + summary + ") THEN " + summary +
         " ELSE '{}' END, '$.recipients') AS j WHERE j.value IS NOT NULL" + where;
}

// Two padding characters after the text put every one- and two-character
// substring at the start of some trigram.
std::string searchDocument(const std::string& text) {
  return text + " || char(1, 1)";
}

std::string counted(const char* row) {
  return std::string("(SELECT counts_complete OR ") + row +
         ".rowid < counted_below FROM derived_state)";
}

std::string indexed(const char* row) {
  return std::string(row) + ".rowid < (SELECT indexed_below FROM derived_state)";
}

std::string countKey(const char* row) {
  std::string r(row);
  return "account_id = " + r + ".account_id AND folder = " + r + ".folder AND category = " + r +
         ".category AND unread = " + r + ".unread AND starred = " + r +
         ".starred AND has_attachments = " + r + ".has_attachments";
}

std::string countUp(const char* row) {
  std::string r(row);
  return "INSERT INTO message_counts VALUES (" + r + ".account_id, " + r + ".folder, " + r +
         ".category, " + r + ".unread, " + r + ".starred, " + r +
         ".has_attachments, 1) ON CONFLICT DO UPDATE SET n = n + 1;";
}

std::string countDown(const char* row) {
  return "UPDATE message_counts SET n = n - 1 WHERE " + countKey(row) + ";";
}

std::string indexText(const char* row) {
  std::string r(row);
  return "INSERT INTO message_search (rowid, text) VALUES (" + r + ".rowid, " +
         searchDocument(r + ".search_text") + ");";
}

std::string unindexText(const char* row) {
  std::string r(row);
  return "INSERT INTO message_search (message_search, rowid, text) VALUES ('delete', " + r +
         ".rowid, " + searchDocument(r + ".search_text") + ");";
}

std::string indexRecipients(const char* row) {
  std::string r(row);
  return "INSERT OR IGNORE INTO message_recipients (ascii, address, message) " +
         recipientRows(r + ".summary", r + ".rowid") + ";";
}

std::string unindexRecipients(const char* row) {
  std::string r(row);
  return "DELETE FROM message_recipients WHERE message = " + r +
         ".rowid AND (ascii, address) IN (SELECT ascii, address FROM (" +
         recipientRows(r + ".summary", r + ".rowid") + "));";
}

constexpr const char* kDrop = R"sql(
DROP TRIGGER IF EXISTS derived_message_inserted;
DROP TRIGGER IF EXISTS derived_message_indexed;
DROP TRIGGER IF EXISTS derived_message_deleted;
DROP TRIGGER IF EXISTS derived_message_unindexed;
DROP TRIGGER IF EXISTS derived_message_moved;
DROP TRIGGER IF EXISTS derived_message_retexted;
DROP TRIGGER IF EXISTS derived_message_readdressed;
DROP TABLE IF EXISTS message_counts;
DROP TABLE IF EXISTS message_recipients;
DROP TABLE IF EXISTS message_search;
DROP TABLE IF EXISTS derived_state;
)sql";

std::string createScript() {
  std::string script = R"sql(
CREATE TABLE derived_state (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  layout INTEGER NOT NULL,
  counts_complete INTEGER NOT NULL,
  counted_below INTEGER NOT NULL,
  indexed_below INTEGER NOT NULL
);
CREATE TABLE message_counts (
  account_id TEXT NOT NULL,
  folder TEXT NOT NULL,
  category TEXT NOT NULL,
  unread INTEGER NOT NULL,
  starred INTEGER NOT NULL,
  has_attachments INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY (account_id, folder, category, unread, starred, has_attachments)
) WITHOUT ROWID;
CREATE TABLE message_recipients (
  ascii INTEGER NOT NULL,
  address TEXT NOT NULL,
  message INTEGER NOT NULL,
  PRIMARY KEY (ascii, address, message)
) WITHOUT ROWID;
CREATE VIRTUAL TABLE message_search USING fts5(
  text, content = '', detail = 'none', tokenize = 'trigram case_sensitive 1'
);
)sql";
  script += "CREATE TRIGGER derived_message_inserted AFTER INSERT ON messages WHEN " +
            counted("new") + " BEGIN " + countUp("new") + " END;\n";
  script += "CREATE TRIGGER derived_message_indexed AFTER INSERT ON messages WHEN " +
            indexed("new") + " BEGIN " + indexText("new") + indexRecipients("new") + " END;\n";
  script += "CREATE TRIGGER derived_message_deleted AFTER DELETE ON messages WHEN " +
            counted("old") + " BEGIN " + countDown("old") + " END;\n";
  script += "CREATE TRIGGER derived_message_unindexed AFTER DELETE ON messages WHEN " +
            indexed("old") + " BEGIN " + unindexText("old") + unindexRecipients("old") + " END;\n";
  script +=
      "CREATE TRIGGER derived_message_moved AFTER UPDATE OF account_id, folder, category, unread, "
      "starred, has_attachments ON messages WHEN (old.account_id IS NOT new.account_id OR "
      "old.folder IS NOT new.folder OR old.category IS NOT new.category OR old.unread IS NOT "
      "new.unread OR old.starred IS NOT new.starred OR old.has_attachments IS NOT "
      "new.has_attachments) AND " +
      counted("old") + " BEGIN " + countDown("old") + countUp("new") + " END;\n";
  script +=
      "CREATE TRIGGER derived_message_retexted AFTER UPDATE OF search_text ON messages WHEN "
      "old.search_text IS NOT new.search_text AND " +
      indexed("old") + " BEGIN " + unindexText("old") + indexText("new") + " END;\n";
  script +=
      "CREATE TRIGGER derived_message_readdressed AFTER UPDATE OF summary ON messages WHEN "
      "old.summary IS NOT new.summary AND " +
      indexed("old") + " BEGIN " + unindexRecipients("old") + indexRecipients("new") + " END;\n";
  return script;
}

Result<bool> tableExists(Lease& lease, const char* name) {
  Statement select(lease, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?");
  select.BindAll(name);
  auto row = select.Step();
  if (!row.has_value()) return row.error();
  return *row && select.Int(0) > 0;
}

// Creates the structures unless this layout is already in place.
Error ensureLayout(Lease& lease) {
  auto exists = tableExists(lease, "derived_state");
  if (!exists.has_value()) return exists.error();
  if (*exists) {
    Statement select(lease, "SELECT layout FROM derived_state");
    auto row = select.Step();
    if (!row.has_value()) return row.error();
    if (*row && select.Int(0) == kLayout) return {};
  }
  if (auto err = lease.Exec(kDrop)) return err;
  if (auto err = lease.Exec(createScript())) return err;
  // With no messages the counters are complete at once; otherwise both fills
  // start at the bottom.
  Statement insert(lease,
                   "INSERT INTO derived_state (id, layout, counts_complete, counted_below, "
                   "indexed_below) VALUES (1, ?, NOT EXISTS (SELECT 1 FROM messages), 0, 0)");
  insert.BindAll(kLayout);
  return insert.Run();
}

}  // namespace

Error attachIndexTerms(Lease& lease) {
  return lease.Exec(
      "CREATE VIRTUAL TABLE IF NOT EXISTS temp.message_search_terms "
      "USING fts5vocab(main, message_search, row)");
}

Result<IndexState> indexState(Lease& lease) {
  IndexState state;
  auto exists = tableExists(lease, "derived_state");
  if (!exists.has_value()) return exists.error();
  if (!*exists) return state;
  Statement select(lease, "SELECT layout = ?, counts_complete, indexed_below FROM derived_state");
  select.BindAll(kLayout);
  auto row = select.Step();
  if (!row.has_value()) return row.error();
  if (!*row || !select.Bool(0)) return state;
  state.Indexed = true;
  state.Counted = select.Bool(1);
  state.IndexedBelow = select.Int(2);
  return state;
}

namespace {

// The end of the batch of at most `rows` messages from `from`: the rowid of
// the first message after it, or nothing when the batch reaches the last one.
Result<std::optional<std::int64_t>> batchEnd(Lease& lease, std::int64_t from, std::int64_t rows) {
  Statement bound(lease,
                  "SELECT rowid FROM messages WHERE rowid >= ? ORDER BY rowid LIMIT 1 OFFSET ?");
  bound.BindAll(from, rows);
  auto next = bound.Step();
  if (!next.has_value()) return next.error();
  if (!*next) return std::optional<std::int64_t>();
  return std::optional(bound.Int(0));
}

// Runs each statement with the rowid range's ends bound to ?1 and ?2 (none for
// a range without an end).
Error runOverRange(Lease& lease, std::int64_t from, std::optional<std::int64_t> to,
                   const std::vector<std::string>& statements) {
  for (const auto& sql : statements) {
    Statement fill(lease, sql);
    fill.Bind(1, from);
    if (to) fill.Bind(2, *to);
    if (auto err = fill.Run()) return err;
  }
  return {};
}

// The condition of a rowid range: [?1, ?2), or [?1, ...) when not bounded.
std::string rangeOf(const std::string& rowid, bool bounded) {
  return bounded ? rowid + " >= ?1 AND " + rowid + " < ?2" : rowid + " >= ?1";
}

// One batch of counters; true once they are complete.
Result<bool> fillCounts(Lease& lease, std::int64_t rows) {
  Statement state(lease, "SELECT counts_complete, counted_below FROM derived_state");
  auto row = state.Step();
  if (!row.has_value()) return row.error();
  if (!*row) return Error::Message("derived state missing");
  if (state.Bool(0)) return true;
  const std::int64_t from = state.Int(1);
  auto to = batchEnd(lease, from, rows);
  if (!to.has_value()) return to.error();
  if (auto err = runOverRange(
          lease, from, *to,
          {"INSERT INTO message_counts SELECT account_id, folder, category, unread, starred, "
           "has_attachments, count(*) FROM messages WHERE " +
           rangeOf("rowid", to->has_value()) +
           " GROUP BY account_id, folder, category, unread, starred, has_attachments "
           "ON CONFLICT DO UPDATE SET n = n + excluded.n"})) {
    return err;
  }
  Statement advance(lease, "UPDATE derived_state SET counts_complete = ?, counted_below = ?");
  advance.BindAll(!to->has_value(), to->value_or(0));
  if (auto err = advance.Run()) return err;
  return !to->has_value();
}

// One batch of the search index; true when no message is left above it.
Result<bool> fillSearch(Lease& lease, std::int64_t rows) {
  Statement state(lease,
                  "SELECT indexed_below, (SELECT max(rowid) FROM messages) FROM derived_state");
  auto row = state.Step();
  if (!row.has_value()) return row.error();
  if (!*row) return Error::Message("derived state missing");
  const std::int64_t from = state.Int(0);
  if (state.IsNull(1) || state.Int(1) < from) return true;
  const std::int64_t last = state.Int(1);
  auto to = batchEnd(lease, from, rows);
  if (!to.has_value()) return to.error();
  // The last batch ends just above the newest message: later ones stay above.
  const std::int64_t end = to->value_or(last + 1);
  if (auto err = runOverRange(
          lease, from, end,
          {"INSERT INTO message_search (rowid, text) SELECT rowid, " +
               searchDocument("search_text") + " FROM messages WHERE " + rangeOf("rowid", true),
           "INSERT OR IGNORE INTO message_recipients (ascii, address, message) " +
               recipientRows("m.summary", "m.rowid", "messages AS m, ",
                             " AND " + rangeOf("m.rowid", true))})) {
    return err;
  }
  Statement advance(lease, "UPDATE derived_state SET indexed_below = ?");
  advance.BindAll(end);
  if (auto err = advance.Run()) return err;
  return !to->has_value();
}

}  // namespace

Result<bool> fillIndexes(Lease& lease, std::int64_t rows) {
  if (auto err = ensureLayout(lease)) return err;
  auto counts = fillCounts(lease, rows);
  if (!counts.has_value()) return counts.error();
  auto search = fillSearch(lease, rows);
  if (!search.has_value()) return search.error();
  return *counts && *search;
}

Result<bool> Store::FillIndexes(const Context& ctx, std::int64_t rows) {
  return InTransaction(*db_, ctx, [&](Lease& lease) { return fillIndexes(lease, rows); });
}

Error Store::MaintainIndexes(const Context& ctx) {
  for (;;) {
    auto complete = FillIndexes(ctx, kFillBatch);
    if (auto err = ctx.Err()) return err;
    auto pause = !complete.has_value() ? kRetryPause : *complete ? kIdlePause : kFillPause;
    if (auto err = SleepFor(ctx, pause)) return err;
  }
}

}  // namespace quorvel::sqlite
