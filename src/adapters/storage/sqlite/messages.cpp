// The mailbox queries: accounts, lists with search, filters, order and paging,
// the navigation counts, one message, and the local change of its flags.
#include <algorithm>
#include <functional>
#include <optional>
#include <queue>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "adapters/storage/sqlite/indexes.h"
#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "core/codes.h"
#include "modules/accounts/json.h"
#include "modules/mail/json.h"
#include "modules/mail/text.h"

namespace quorvel::sqlite {
namespace {

// The scope condition of a list: fixed SQL fragments joined with AND, every
// value bound as a parameter in the order the fragments appear.
struct Scope {
  using Value = std::variant<std::string, std::int64_t>;
  // Stays empty until the first condition, and after that carries its own leading " WHERE ".
  // Callers can therefore append it straight after a table name, and with no conditions the
  // statement covers the whole table.
  std::string where;
  // One value for each '?' in where. List also takes its size to find the parameter numbers that
  // follow the scope's own.
  std::vector<Value> values;

  // The fragment must hold as many '?' as values are passed, since nothing here compares the two.
  // A fragment with a top-level OR needs its own parentheses, because AND binds tighter.
  template <class... Values>
  void Add(const char* fragment, Values... added) {
    where += where.empty() ? " WHERE " : " AND ";
    where += fragment;
    (values.push_back(Value(std::move(added))), ...);
  }
  // Leaves the scope unchanged, so List can bind the same one first to its count and then to its
  // select.
  void BindTo(Statement& statement) const {
    int index = 0;
    for (const auto& value : values) {
      std::visit([&](const auto& v) { statement.Bind(++index, v); }, value);
    }
  }
};

// The search part of the scope, narrowing first, the exact check last (after
// the cheap column filters). Messages the derived structures reflect are
// found through the recipient or trigram index, the newer ones above them by
// the scan's own condition; the trigram index only narrows the rows, each of
// which instr still checks.
struct Search {
  // A condition on the row's identity that the index answers, if any.
  std::function<void(Scope&)> narrow = [](Scope&) {};
  std::function<void(Scope&)> check = [](Scope&) {};
};

// Returns the conditions as functions instead of adding them, so that listScope can put the column
// filters between the two. The lambdas capture by value and do not refer back to the request or
// the state. The only error comes from planning the trigram search.
Result<Search> planSearch(Lease& lease, const mail::ListRequest& request, const IndexState& state) {
  Search search;
  if (mail::IsRecipientQuery(request.Query)) {
    auto address = mail::RecipientQueryAddress(request.Query);
    if (state.Indexed) {
      // Three sources are united: indexed addresses marked ascii compared as stored, the other
      // indexed addresses lowered first, and rows from IndexedBelow up read from their summary.
      // With IndexedBelow 501, message 500 must come from the index while 501 is found by the
      // scan. A message reached twice still appears once, since IN only tests membership. The four
      // values follow the order of the four '?'.
      search.narrow = [address, below = state.IndexedBelow](Scope& scope) {
        scope.Add(
            "rowid IN (SELECT message FROM message_recipients WHERE ascii = 1 AND address = ? "
            "UNION ALL SELECT message FROM message_recipients WHERE ascii = 0 AND "
            "unicode_lower(address) = ? UNION ALL SELECT rowid FROM messages WHERE rowid >= ? "
            "AND EXISTS (SELECT 1 FROM json_each(summary, '$.recipients') "
            "WHERE unicode_lower(value) = ?))",
            address, address, below, address);
      };
    } else {
      // Without the index every row left by the other conditions has its summary parsed, so this
      // goes into check, behind the filters, and narrow stays a no-op.
      search.check = [address](Scope& scope) {
        scope.Add(
            "EXISTS (SELECT 1 FROM json_each(summary, '$.recipients') "
            "WHERE unicode_lower(value) = ?)",
            address);
      };
    }
    return search;
  }
  // Both functions stay no-ops for an empty query. List depends on this when it applies the same
  // where text to message_counts.
  if (request.Query.empty()) return search;
  // Three outcomes follow: no value leaves narrow empty and instr tests every row in scope, none
  // limits the search to rows the index does not cover, and a match expression unites index hits
  // with those rows.
  std::optional<TrigramSearch> trigram;
  if (state.Indexed) {
    auto planned = trigramSearch(lease, request.Query);
    if (!planned.has_value()) return planned.error();
    trigram = std::move(*planned);
  }
  if (trigram && trigram->none) {
    // "none" speaks only for indexed rows, so the result is not simply empty. With IndexedBelow
    // 501, rows up to 500 are skipped and those from 501 are still tested by instr.
    search.narrow = [below = state.IndexedBelow](Scope& scope) { scope.Add("rowid >= ?", below); };
  } else if (trigram) {
    search.narrow = [match = trigram->match, below = state.IndexedBelow](Scope& scope) {
      scope.Add(
          "rowid IN (SELECT rowid FROM message_search WHERE message_search MATCH ? "
          "UNION ALL SELECT rowid FROM messages WHERE rowid >= ?)",
          match, below);
    };
  }
  // instr, not LIKE: '%' and '_' in a query are ordinary characters.
  search.check = [query = request.Query](Scope& scope) {
    scope.Add("instr(search_text, lower(?)) > 0", query);
  };
  return search;
}

// Conditions on the columns that message_counts shares with messages.
void addFilters(Scope& scope, const mail::ListRequest& request) {
  // "starred" is not a stored folder but a flag that cuts across folders, with trash left out.
  // inScope repeats this rule for the counts, so the two must change together.
  if (request.Folder == "starred") {
    scope.Add("starred = 1 AND folder <> 'trash'");
  } else if (!request.Folder.empty()) {
    scope.Add("folder = ?", request.Folder);
  }
  // "全部" (all) means the same as an empty category: no condition is added.
  if (!request.Category.empty() && request.Category != "全部") {
    scope.Add("category = ?", request.Category);
  }
  if (request.Filter == "unread") scope.Add("unread = 1");
  if (request.Filter == "attachments") scope.Add("has_attachments = 1");
}

// The order of the Add calls fixes the order of the bound values: account, narrowing, filters,
// check. A planning error is returned before any list statement runs.
Result<Scope> listScope(Lease& lease, const mail::ListRequest& request, const IndexState& state) {
  Scope scope;
  if (!request.AccountID.empty()) scope.Add("account_id = ?", request.AccountID);
  auto search = planSearch(lease, request, state);
  if (!search.has_value()) return search.error();
  search->narrow(scope);
  addFilters(scope, request);
  search->check(scope);
  return scope;
}

// Copies the authoritative columns over what the summary holds.
void applyColumns(mail::Message& message, const Statement& row, int unread, int starred, int folder,
                  int contentVersion) {
  // Store::Update writes only the columns and leaves the summary alone, so without this step a
  // message would show the flags and folder it had when its summary was written. The positions are
  // parameters because listRow and readMessage select the columns at different places.
  message.Unread = row.Bool(unread);
  message.Starred = row.Bool(starred);
  message.Folder = row.String(folder);
  message.ContentVersion = row.Int(contentVersion);
}

// Expects a row already stepped to, with summary, unread, starred, folder and content_version in
// that order; both selects that feed it must keep it. One summary that cannot be decoded fails the
// whole page.
Result<mail::Message> listRow(const Statement& row) {
  mail::Message message;
  if (auto err = mail::Decode(row.Text(0), message)) return Wrap("message summary", err);
  applyColumns(message, row, 1, 2, 3, 4);
  return message;
}

// A search's page in one pass over the matching rows: each is checked once,
// counted, and kept while it is among the first Offset + Limit + 1 in list
// order; then the page's rows are read by rowid.
Result<mail::Page> searchPage(Lease& lease, const Scope& scope, const mail::ListRequest& request) {
  // Holds just the sort columns and the rowid, so summaries are read and decoded for the page's
  // rows and not for every match.
  struct Key {
    std::string receivedAt;
    std::string account;
    std::string id;
    std::int64_t rowid;
  };
  // Text order, as the database sorts: received_at in the requested
  // direction, then account and identifier ascending.
  auto before = [ascending = request.Ascending](const Key& a, const Key& b) {
    // Must agree with the ORDER BY in List, or a mailbox would change its order once a query is
    // typed.
    if (a.receivedAt != b.receivedAt) {
      return ascending ? a.receivedAt < b.receivedAt : a.receivedAt > b.receivedAt;
    }
    // Account and identifier together are unique, so no two rows tie and consecutive pages neither
    // repeat nor skip a row while the data stays the same.
    return std::tie(a.account, a.id) < std::tie(b.account, b.id);
  };
  // With Offset 50 and Limit 25 this is 76: the 75 rows up to the end of the page and one more
  // that proves a next page exists. Offset and Limit must not be negative; keep is then at least
  // 1, and top() below is not called on an empty queue.
  const auto keep = static_cast<std::size_t>(request.Offset + request.Limit + 1);
  // With before as the comparison, top() is the kept key that comes last in list order, the one to
  // give up first.
  std::priority_queue<Key, std::vector<Key>, decltype(before)> first(before);

  mail::Page page;
  // No ORDER BY is needed, since the queue picks the first rows whatever order they arrive in.
  Statement select(lease, "SELECT received_at, account_id, id, rowid FROM messages" + scope.where);
  scope.BindTo(select);
  for (;;) {
    auto row = select.Step();
    if (!row.has_value()) return row.error();
    if (!*row) break;
    // Counted ahead of the test below, so Total includes matches that are not kept.
    ++page.Total;
    Key key{select.String(0), select.String(1), select.String(2), select.Int(3)};
    // Once the queue is full, a key that does not come before the last kept one cannot reach the
    // page. With three places holding times 9, 7 and 5, newest first, a 4 is skipped, while a 6
    // goes in and pushes out the 5.
    if (first.size() == keep && !before(key, first.top())) continue;
    first.push(std::move(key));
    if (first.size() > keep) first.pop();
  }
  std::vector<Key> kept;
  kept.reserve(first.size());
  // The queue gives up its last key first, so the list is built backwards and then reversed.
  for (; !first.empty(); first.pop()) kept.push_back(first.top());
  std::reverse(kept.begin(), kept.end());

  const auto offset = static_cast<std::size_t>(request.Offset);
  const auto limit = static_cast<std::size_t>(request.Limit);
  // For Offset 50 and Limit 25, 76 kept keys mean more rows follow, while 60 give a last page of
  // ten. An offset past the end leaves Items empty but Total correct.
  page.HasMore = kept.size() > offset + limit;
  for (std::size_t i = offset; i < kept.size() && i < offset + limit; ++i) {
    Statement read(lease,
                   "SELECT summary, unread, starred, folder, content_version FROM messages "
                   "WHERE rowid = ?");
    read.BindAll(kept[i].rowid);
    auto found = read.Step();
    if (!found.has_value()) return found.error();
    // Reported as an error because leaving the row out would make the page disagree with Total and
    // HasMore.
    if (!*found) return Error::Message("sqlite: listed message vanished");
    auto message = listRow(read);
    if (!message.has_value()) return message.error();
    page.Items.push_back(std::move(*message));
  }
  return page;
}

// The account and folder rules of listScope and addFilters, applied to a group instead of a row.
// Category, filter and query are not looked at.
bool inScope(const mail::ListRequest& request, const std::string& account,
             const std::string& folder, bool starred) {
  bool folderMatches = request.Folder.empty() || request.Folder == folder ||
                       (request.Folder == "starred" && starred && folder != "trash");
  return folderMatches && (request.AccountID.empty() || request.AccountID == account);
}

}  // namespace

// Runs on the caller's lease, so Update can call it within its transaction and get the values it
// has just written.
Result<mail::Message> readMessage(Lease& lease, const mail::MessageKey& key) {
  Statement select(lease,
                   "SELECT summary, body, unread, starred, folder, html_body, inline_images, "
                   "content_version FROM messages WHERE account_id = ? AND id = ?");
  select.BindAll(key.AccountID, key.ID);
  auto row = select.Step();
  if (!row.has_value()) return row.error();
  if (!*row) return kNotFound;
  mail::Message message;
  if (auto err = mail::Decode(select.Text(0), message)) return Wrap("message summary", err);
  std::vector<std::string> body;
  if (auto err = mail::Decode(select.Text(1), body)) return Wrap("message body", err);
  // The body, HTML and image columns replace whatever the decoded summary held for them, so the
  // summary has to be decoded first.
  message.Body = std::move(body);
  applyColumns(message, select, 2, 3, 4, 7);
  message.HTMLBody = select.String(5);
  std::vector<mail::InlineImage> images;
  if (auto err = mail::Decode(select.Text(6), images)) return Wrap("inline images", err);
  message.InlineImages = std::move(images);
  return message;
}

Result<std::vector<mail::Account>> Store::Accounts(const Context& ctx) {
  return WithConnection(*db_, ctx, [](Lease& lease) -> Result<std::vector<mail::Account>> {
    Statement select(lease,
                     "SELECT id, provider, name, email, subtitle, status, last_synced_at, "
                     "custom_config FROM accounts ORDER BY id");
    std::vector<mail::Account> accounts;
    for (;;) {
      auto row = select.Step();
      if (!row.has_value()) return row.error();
      if (!*row) break;
      // The initialisers match the fields by position, so reordering the fields of mail::Account
      // would misplace values without a compile error.
      mail::Account account{select.String(0),
                            select.String(1),
                            select.String(2),
                            select.String(3),
                            select.String(4),
                            select.String(5),
                            select.String(6),
                            "",
                            "",
                            "",
                            ""};
      // An empty column means no custom configuration, and the account keeps the values set above.
      // One that cannot be decoded fails the whole call, with the account named in the error.
      if (auto config = select.Text(7); !config.empty()) {
        accounts::CustomConfig custom;
        if (auto err = accounts::DecodeCustomConfig(config, custom)) {
          return Wrap("custom configuration of " + account.ID, err);
        }
        account.ServiceName = std::move(custom.ServiceName);
        account.ReceiveProtocol = std::move(custom.Protocol);
      }
      accounts.push_back(std::move(account));
    }
    return accounts;
  });
}

Result<mail::Page> Store::List(const Context& ctx, const mail::ListRequest& request) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<mail::Page> {
    auto state = indexState(lease);
    if (!state.has_value()) return state.error();
    auto scoped = listScope(lease, request, *state);
    if (!scoped.has_value()) return scoped.error();
    // Search conditions do not fit message_counts, and counting separately would evaluate them
    // twice; searchPage counts and selects in one pass.
    if (!request.Query.empty()) return searchPage(lease, *scoped, request);

    const Scope& scope = *scoped;
    mail::Page page;
    // Without a query the scope's columns are all counted per group.
    const char* total = state->Counted ? "SELECT coalesce(sum(n), 0) FROM message_counts"
                                       : "SELECT count(*) FROM messages";
    // A sum over no groups is null, which coalesce turns into 0; count(*) gives 0 by itself.
    Statement count(lease, total + scope.where);
    scope.BindTo(count);
    auto counted = count.Step();
    if (!counted.has_value()) return counted.error();
    page.Total = *counted ? count.Int(0) : 0;

    const char* order = request.Ascending ? " ORDER BY received_at ASC, account_id ASC, id ASC"
                                          : " ORDER BY received_at DESC, account_id ASC, id ASC";
    Statement select(lease,
                     "SELECT summary, unread, starred, folder, content_version FROM messages" +
                         scope.where + order + " LIMIT ? OFFSET ?");
    scope.BindTo(select);
    // LIMIT and OFFSET come after the scope's parameters: with two scope values they are numbers 3
    // and 4.
    auto next = static_cast<int>(scope.values.size()) + 1;
    select.Bind(next, request.Limit + 1).Bind(next + 1, request.Offset);
    for (;;) {
      auto row = select.Step();
      if (!row.has_value()) return row.error();
      if (!*row) break;
      // One row beyond Limit was requested. With Limit 25, a 26th row only sets HasMore and is not
      // decoded.
      if (static_cast<std::int64_t>(page.Items.size()) == request.Limit) {
        page.HasMore = true;
        break;
      }
      auto message = listRow(select);
      if (!message.has_value()) return message.error();
      page.Items.push_back(std::move(*message));
    }
    return page;
  });
}

// Makes one pass over the groups for two kinds of figures. The folder and inbox unread counts
// cover all accounts whatever the request says, while the scoped totals and categories follow its
// account and folder.
Result<mail::Counts> Store::Counts(const Context& ctx, const mail::ListRequest& request) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<mail::Counts> {
    auto state = indexState(lease);
    if (!state.has_value()) return state.error();
    // HAVING drops groups whose counters add up to zero, which would otherwise leave folders and
    // categories with a count of 0 in the result. Groups counted from messages hold at least one
    // row.
    Statement groups(lease, state->Counted
                                ? "SELECT account_id, folder, category, unread, starred, "
                                  "sum(n) FROM message_counts GROUP BY account_id, folder, "
                                  "category, unread, starred HAVING sum(n) > 0"
                                : "SELECT account_id, folder, category, unread, starred, "
                                  "count(*) FROM messages GROUP BY account_id, folder, "
                                  "category, unread, starred");
    mail::Counts counts;
    for (;;) {
      auto row = groups.Step();
      if (!row.has_value()) return row.error();
      if (!*row) break;
      auto account = groups.String(0);
      auto folder = groups.String(1);
      auto category = groups.String(2);
      bool unread = groups.Bool(3);
      bool starred = groups.Bool(4);
      auto n = groups.Int(5);
      counts.Folders[folder] += n;
      // A starred message counts under its own folder and again here, so the folder figures can
      // add up to more than the number of messages. Three starred in the inbox add 3 to both;
      // three in trash add to trash alone.
      if (starred && folder != "trash") counts.Folders["starred"] += n;
      if (folder == "inbox" && unread) {
        counts.InboxUnread += n;
        counts.AccountUnread[account] += n;
      }
      if (!inScope(request, account, folder, starred)) continue;
      counts.ScopedTotal += n;
      counts.Categories[category] += n;
      if (unread) counts.ScopedUnread += n;
    }
    return counts;
  });
}

Result<mail::Message> Store::Get(const Context& ctx, const mail::MessageKey& key) {
  return WithConnection(*db_, ctx, [&](Lease& lease) { return readMessage(lease, key); });
}

Result<mail::Message> Store::Update(const Context& ctx, const mail::UpdateRequest& request) {
  return InTransaction(*db_, ctx, [&](Lease& lease) -> Result<mail::Message> {
    // A null parameter makes coalesce fall back to the present column, so a request can change one
    // flag and leave the others as they are.
    Statement update(lease,
                     "UPDATE messages SET unread = coalesce(?, unread), "
                     "starred = coalesce(?, starred), folder = coalesce(?, folder) "
                     "WHERE account_id = ? AND id = ?");
    update.BindAll(request.Unread, request.Starred, request.Folder, request.Key.AccountID,
                   request.Key.ID);
    if (auto err = update.Run()) return err;
    // SQLite counts a matched row even if its values stay the same, and leaves out changes made by
    // triggers, so repeating an update still gives 1 and 0 means no such message. This must come
    // before any other write on the connection.
    if (sqlite3_changes64(lease.db()) != 1) return kNotFound;
    return readMessage(lease, request.Key);
  });
}

}  // namespace quorvel::sqlite
