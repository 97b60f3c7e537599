// The mailbox queries: accounts, lists with search, filters, order and paging,
// the navigation counts, one message, and the local change of its flags.
#include <string>
#include <vector>

#include "adapters/storage/sqlite/store.h"
#include "adapters/storage/sqlite/store_internal.h"
#include "modules/mail/errors.h"
#include "modules/mail/json.h"
#include "modules/mail/text.h"

namespace quorvel::sqlite {
namespace {

// The scope condition of a list: fixed SQL fragments joined with AND, every
// value bound as a parameter in the order the fragments appear.
struct Scope {
  std::string where;
  std::vector<std::string> texts;

  void Add(const char* fragment) {
    where += where.empty() ? " WHERE " : " AND ";
    where += fragment;
  }
  void Add(const char* fragment, std::string value) {
    Add(fragment);
    texts.push_back(std::move(value));
  }
  void BindTo(Statement& statement) const {
    int index = 0;
    for (const auto& text : texts) statement.Bind(++index, text);
  }
};

Scope listScope(const mail::ListRequest& request) {
  Scope scope;
  if (!request.AccountID.empty()) scope.Add("account_id = ?", request.AccountID);
  if (mail::IsRecipientQuery(request.Query)) {
    scope.Add(
        "EXISTS (SELECT 1 FROM json_each(summary, '$.recipients') "
        "WHERE unicode_lower(value) = ?)",
        mail::RecipientQueryAddress(request.Query));
  } else if (!request.Query.empty()) {
    // instr, not LIKE: '%' and '_' in a query are ordinary characters.
    scope.Add("instr(search_text, lower(?)) > 0", request.Query);
  }
  if (request.Folder == "starred") {
    scope.Add("starred = 1 AND folder <> 'trash'");
  } else if (!request.Folder.empty()) {
    scope.Add("folder = ?", request.Folder);
  }
  if (!request.Category.empty() && request.Category != "全部") {
    scope.Add("category = ?", request.Category);
  }
  if (request.Filter == "unread") scope.Add("unread = 1");
  if (request.Filter == "attachments") scope.Add("has_attachments = 1");
  return scope;
}

// Copies the authoritative columns over what the summary holds.
void applyColumns(mail::Message& message, const Statement& row, int unread, int starred, int folder,
                  int contentVersion) {
  message.Unread = row.Bool(unread);
  message.Starred = row.Bool(starred);
  message.Folder = row.String(folder);
  message.ContentVersion = row.Int(contentVersion);
}

Result<mail::Message> listRow(const Statement& row) {
  mail::Message message;
  if (auto err = mail::Decode(row.Text(0), message)) return Wrap("message summary", err);
  applyColumns(message, row, 1, 2, 3, 4);
  return message;
}

bool inScope(const mail::ListRequest& request, const std::string& account,
             const std::string& folder, bool starred) {
  bool folderMatches = request.Folder.empty() || request.Folder == folder ||
                       (request.Folder == "starred" && starred && folder != "trash");
  return folderMatches && (request.AccountID.empty() || request.AccountID == account);
}

}  // namespace

Result<mail::Message> readMessage(Lease& lease, const mail::MessageKey& key) {
  Statement select(lease,
                   "SELECT summary, body, unread, starred, folder, html_body, inline_images, "
                   "content_version FROM messages WHERE account_id = ? AND id = ?");
  select.BindAll(key.AccountID, key.ID);
  auto row = select.Step();
  if (!row.has_value()) return row.error();
  if (!*row) return mail::kNotFound;
  mail::Message message;
  if (auto err = mail::Decode(select.Text(0), message)) return Wrap("message summary", err);
  std::vector<std::string> body;
  if (auto err = mail::Decode(select.Text(1), body)) return Wrap("message body", err);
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
      if (auto config = select.Text(7); !config.empty()) {
        mail::Json json;
        auto err = mail::Parse(config, json);
        if (!err && !json.is_object()) err = Error::Message("expected an object");
        for (auto [key, out] : {std::pair{"serviceName", &account.ServiceName},
                                std::pair{"protocol", &account.ReceiveProtocol}}) {
          if (err) break;
          auto it = json.find(key);
          if (it == json.end() || it->is_null()) continue;
          if (!it->is_string()) err = Error::Message(std::string(key) + ": expected a string");
          if (!err) *out = it->get<std::string>();
        }
        if (err) return Wrap("custom configuration of " + account.ID, err);
      }
      accounts.push_back(std::move(account));
    }
    return accounts;
  });
}

Result<mail::Page> Store::List(const Context& ctx, const mail::ListRequest& request) {
  auto scope = listScope(request);
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<mail::Page> {
    mail::Page page;
    Statement count(lease, "SELECT count(*) FROM messages" + scope.where);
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
    auto next = static_cast<int>(scope.texts.size()) + 1;
    select.Bind(next, request.Limit + 1).Bind(next + 1, request.Offset);
    for (;;) {
      auto row = select.Step();
      if (!row.has_value()) return row.error();
      if (!*row) break;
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

Result<mail::Counts> Store::Counts(const Context& ctx, const mail::ListRequest& request) {
  return WithConnection(*db_, ctx, [&](Lease& lease) -> Result<mail::Counts> {
    Statement groups(lease,
                     "SELECT account_id, folder, category, unread, starred, count(*) FROM messages "
                     "GROUP BY account_id, folder, category, unread, starred");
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
    Statement update(lease,
                     "UPDATE messages SET unread = coalesce(?, unread), "
                     "starred = coalesce(?, starred), folder = coalesce(?, folder) "
                     "WHERE account_id = ? AND id = ?");
    update.BindAll(request.Unread, request.Starred, request.Folder, request.Key.AccountID,
                   request.Key.ID);
    if (auto err = update.Run()) return err;
    if (sqlite3_changes64(lease.db()) != 1) return mail::kNotFound;
    return readMessage(lease, request.Key);
  });
}

}  // namespace quorvel::sqlite
