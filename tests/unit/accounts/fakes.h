// In-memory collaborators of the account service: a repository with the
// store's account semantics, a vault that can be told to fail, and a receiver
// whose connection test answers what the test sets.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/codes.h"
#include "modules/accounts/interfaces.h"
#include "modules/accounts/vault.h"

namespace quorvel::accounts::testing {

// Keeps the accounts in `rows`, keyed by identifier. The methods lock `mu`, but a test that reads
// or sets the fields directly has to lock it itself if calls may be running.
class FakeRepository : public Repository {
 public:
  Result<Record> AccountRecord(const Context&, std::string_view id) override {
    std::lock_guard lock(mu);
    auto it = rows.find(std::string(id));
    if (it == rows.end()) return kNotFound;
    return it->second;
  }
  // Compares provider and email exactly and ignores the status, so a disconnected account is found
  // too. With several matches the lowest identifier wins, as the map is ordered.
  Result<Record> FindAccount(const Context&, std::string_view provider,
                             std::string_view email) override {
    std::lock_guard lock(mu);
    for (const auto& [id, record] : rows) {
      if (record.Account.Provider == provider && record.Account.Email == email) return record;
    }
    return kNotFound;
  }
  // Attempts are counted even when `createError` refuses them, in which case `rows` stays as it
  // was.
  Error CreateAccount(const Context&, const Record& record) override {
    std::lock_guard lock(mu);
    ++creates;
    if (createError) return createError;
    auto [it, inserted] = rows.try_emplace(record.Account.ID, record);
    // An identifier already present means a reconnect: the row takes the new name, service,
    // protocol, credential reference and custom settings and becomes connected, but keeps its
    // provider and email.
    if (!inserted) {
      it->second.Account.Name = record.Account.Name;
      it->second.Account.Status = "connected";
      it->second.Account.ServiceName = record.Account.ServiceName;
      it->second.Account.ReceiveProtocol = record.Account.ReceiveProtocol;
      it->second.CredentialRef = record.CredentialRef;
      it->second.Custom = record.Custom;
    }
    return {};
  }
  Error RenameAccount(const Context&, std::string_view id, std::string_view name) override {
    std::lock_guard lock(mu);
    auto it = rows.find(std::string(id));
    if (it == rows.end()) return kNotFound;
    it->second.Account.Name = std::string(name);
    return {};
  }
  // Marks the row and keeps it, so the account can still be looked up and connected again.
  Error DisconnectAccount(const Context&, std::string_view id) override {
    std::lock_guard lock(mu);
    auto it = rows.find(std::string(id));
    if (it == rows.end()) return kNotFound;
    it->second.Account.Status = "disconnected";
    return {};
  }

  std::mutex mu;
  std::map<std::string, Record> rows;
  Error createError;
  int creates = 0;
};

// Offers PutCustom like the vault the service is given in production.
class FakeVault : public Vault, public CustomSecretVault {
 public:
  // An absent secret is a plain message and not kNotFound, so a caller cannot recognise it by
  // code.
  Result<std::string> Get(const Context&, std::string_view ref) override {
    std::lock_guard lock(mu);
    auto it = secrets.find(std::string(ref));
    if (it == secrets.end()) return Error::Message("no such secret");
    return it->second;
  }
  // A refusal leaves both `secrets` and `puts` untouched, so `puts` lists successful writes only.
  Error Put(const Context&, std::string_view ref, std::string_view secret) override {
    std::lock_guard lock(mu);
    if (putError) return putError;
    secrets[std::string(ref)] = std::string(secret);
    puts.emplace_back(ref);
    return {};
  }
  // Put locks `mu` itself and std::mutex is not recursive, so it must not be held across this
  // call. A successful write appears in both lists, a refused one in `customPuts` alone.
  Error PutCustom(const Context& ctx, std::string_view ref, std::string_view secret) override {
    customPuts.emplace_back(ref);
    return Put(ctx, ref, secret);
  }
  // Records the attempt before failing, and a failure keeps the secret. Deleting an unknown
  // reference succeeds.
  Error Delete(const Context&, std::string_view ref) override {
    std::lock_guard lock(mu);
    deletes.emplace_back(ref);
    if (deleteError) return deleteError;
    secrets.erase(std::string(ref));
    return {};
  }

  std::mutex mu;
  std::map<std::string, std::string> secrets;
  std::vector<std::string> puts, customPuts, deletes;
  Error putError, deleteError;
};

// Only Get, Put and Delete.
class PlainVault : public Vault {
 public:
  Result<std::string> Get(const Context&, std::string_view) override {
    return Error::Message("no such secret");
  }
  Error Put(const Context&, std::string_view, std::string_view) override { return {}; }
  Error Delete(const Context&, std::string_view) override { return {}; }
};

class FakeReceiver : public Receiver {
 public:
  // Notes what was tried, then answers with `checkError`; left empty, that means the connection
  // works.
  Error Check(const Context&, const Profile& profile, std::string_view secret) override {
    std::lock_guard lock(mu);
    checked.push_back({profile, std::string(secret)});
    return checkError;
  }

  struct Checked {
    Profile profile;
    // Owns its text, because the view passed to Check need not outlive the call.
    std::string secret;
  };
  std::mutex mu;
  std::vector<Checked> checked;
  Error checkError;
};

class FakeRemote : public RemoteReceiver {
 public:
  Error DisconnectRemote(const Context&, const Record& record) override {
    disconnected.push_back(record.Account.ID);
    return {};
  }
  std::vector<std::string> disconnected;
};

}  // namespace quorvel::accounts::testing
