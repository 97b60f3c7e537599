// A small database of cached rows for the storage tests: a connected account
// with a received message, a draft and a sent message that has an outgoing
// record, and a disconnected account with a received message; each with
// images, attachment bytes and analyses of known byte lengths.
#pragma once

#include <string>

#include "unit/store/store_fixture.h"

namespace quorvel::storage::testing {

inline const std::string kConnected = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline const std::string kDisconnected = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// Byte lengths of what SeedCacheRows stores.
inline constexpr long long kConnectedImage = 100;
inline constexpr long long kDisconnectedImage = 70;
inline constexpr long long kReceivedFile = 1000;
inline constexpr long long kDraftFile = 200;
inline constexpr long long kSentFile = 300;
inline constexpr long long kDisconnectedFile = 400;
// 44 ASCII bytes and two CJK characters of three bytes each.
inline constexpr long long kConnectedAnalysis = 50;
inline constexpr long long kDisconnectedAnalysis = 30;

inline void SeedCacheRows(sqlite::testing::Raw& raw) {
  raw.InsertAccount(kConnected);
  raw.InsertAccount(kDisconnected);
  raw.Exec("UPDATE accounts SET status = 'disconnected' WHERE id = '" + kDisconnected + "'");
  auto message = [&](const std::string& account, const std::string& id) {
    mail::Message m;
    m.AccountID = account;
    m.ID = id;
    m.ReceivedAt = "2025-01-01T00:00:00Z";
    m.Folder = "inbox";
    m.Subject = "s";
    m.Body = std::vector<std::string>{"b"};
    raw.InsertMessage(m);
  };
  message(kConnected, "inbox-1-1");
  message(kConnected, "draft-1");
  message(kConnected, "sent-7");
  message(kDisconnected, "inbox-1-1");
  raw.Exec("INSERT INTO outgoing (account_id, id, revision, state, payload) VALUES ('" +
           kConnected + "', 'sent-7', 1, 'sent', '{}')");
  auto image = [&](const std::string& account, long long length) {
    raw.Exec("INSERT INTO message_images (account_id, message_id, source, data_url) VALUES ('" +
             account + "', 'inbox-1-1', 'https://img.example/a.png', substr('data:image/png;" +
             "base64,' || hex(zeroblob(" + std::to_string(length) + ")), 1, " +
             std::to_string(length) + "))");
  };
  image(kConnected, kConnectedImage);
  image(kDisconnected, kDisconnectedImage);
  auto file = [&](const std::string& account, const std::string& id, long long length) {
    raw.Exec("INSERT INTO attachment_files (account_id, message_id, id, metadata, data) VALUES ('" +
             account + "', '" + id +
             "', '1', '{\"id\":\"1\",\"name\":\"a.pdf\",\"type\":\"application/pdf\",\"bytes\":" +
             std::to_string(length) + ",\"cached\":true}', zeroblob(" + std::to_string(length) +
             "))");
  };
  file(kConnected, "inbox-1-1", kReceivedFile);
  file(kConnected, "draft-1", kDraftFile);
  file(kConnected, "sent-7", kSentFile);
  file(kDisconnected, "inbox-1-1", kDisconnectedFile);
  raw.Exec("INSERT INTO attachment_catalogs (account_id, message_id) VALUES ('" + kConnected +
           "', 'inbox-1-1')");
  raw.Exec("INSERT INTO ai_analyses (account_id, message_id, fingerprint, result) VALUES ('" +
           kConnected + "', 'inbox-1-1', 'f', '" + std::string(44, 'x') + "摘要'), ('" +
           kDisconnected + "', 'inbox-1-1', 'f', '" + std::string(30, 'y') + "')");
}

}  // namespace quorvel::storage::testing
