// Test helpers for the store: a private temporary directory, a raw SQLite
// handle beside the Store for arranging rows, and message rows as writers
// store them.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "modules/mail/records.h"

namespace quorvel::sqlite::testing {

// A fresh directory under the system temp dir, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A raw connection for arranging and inspecting rows (foreign keys on).
class Raw {
 public:
  explicit Raw(const std::string& path);
  ~Raw();
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  // Runs statements; fails the test on error.
  void Exec(const std::string& sql);
  // Runs statements; returns SQLite's message, empty on success.
  std::string TryExec(const std::string& sql);
  // The first column of the first row as text ("" for none or NULL).
  std::string Text(const std::string& sql);
  long long Int(const std::string& sql);
  sqlite3* db() const { return db_; }

  void InsertAccount(const std::string& id, const std::string& provider = "gmail");
  // Stores the message as the writers do: summary without body, body as its
  // own column, category, attachment flag and lower-cased search text.
  void InsertMessage(const mail::Message& message);

 private:
  sqlite3* db_ = nullptr;
};

// Reads a whole file (empty when missing).
std::string ReadFile(const std::string& path);

}  // namespace quorvel::sqlite::testing
