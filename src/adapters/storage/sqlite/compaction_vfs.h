// A VFS that is the default one except for SQLite's temporary files (those it
// opens without a name: VACUUM's copy of the database, its journals), which it
// creates in a chosen directory. Compaction uses it so that the copy lands on
// the data directory's volume, whose free space the storage service checked.
#pragma once

#include <sqlite3.h>

#include <list>
#include <mutex>
#include <string>

#include "core/result.h"

namespace quorvel::sqlite {

class CompactionVfs {
 public:
  // Registers the VFS under a name of its own; Name() is what sqlite3_open_v2 takes.
  static Result<std::unique_ptr<CompactionVfs>> Register(std::string directory);
  ~CompactionVfs();
  CompactionVfs(const CompactionVfs&) = delete;
  CompactionVfs& operator=(const CompactionVfs&) = delete;

  const char* Name() const { return name_.c_str(); }
  // The default VFS, which does everything but open temporary files.
  sqlite3_vfs* base() const { return base_; }

 private:
  CompactionVfs() = default;
  static int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                  int* outFlags);

  // Its pAppData is this object.
  sqlite3_vfs vfs_{};
  sqlite3_vfs* base_ = nullptr;
  std::string directory_;
  std::string name_;
  std::mutex mu_;
  // SQLite keeps the name it opened a file with until the file is closed.
  std::list<std::string> names_;
};

}  // namespace quorvel::sqlite
