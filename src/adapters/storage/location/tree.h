// Walking, copying and removing a directory tree through the FileSystem
// interface, confined to the walked directory. Copies are verified by SHA-256.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "adapters/storage/location/file_system.h"
#include "core/context.h"

namespace quorvel::location {

// A walk stops with kInvalidSettings after this many entries.
inline constexpr std::size_t kMaxWalkEntries = 200000;

struct WalkEntry {
  std::string path;  // relative to the walked directory; "." for the directory itself
  FileInfo info;
};

// Visits the directory itself, then every entry below it in lexical order,
// depth first. The deadline is checked before each entry; a symbolic link or
// any entry that is neither a directory nor a regular file fails the walk
// with kInvalidDestination.
Result<void> Walk(FileSystem& fs, const Context& ctx, int root,
                  const std::function<Result<void>(const WalkEntry&)>& visit);

struct CopiedTree {
  std::vector<std::string> directories;  // in visiting order, without "."
  struct File {
    std::string path;
    std::string digest;  // SHA-256, lower-case hexadecimal
  };
  std::vector<File> files;
};

// Copies every entry of `source` into the empty directory `destination`:
// directories 0700, files created exclusively 0600 with the source's times,
// each file flushed and read back against the digest of the bytes written, and
// every directory flushed once its entries are in place.
Result<CopiedTree> CopyTree(FileSystem& fs, const Context& ctx, int source, int destination);

// SHA-256 of the file `relative` below `root`, reading under the deadline.
Result<std::string> DigestFile(FileSystem& fs, const Context& ctx, int root,
                               const std::string& relative);

// Re-reads every copied file in `root` and compares it with its digest; only
// when all match, deletes the files, then the directories in reverse order.
Result<void> RemoveVerified(FileSystem& fs, const Context& ctx, int root, const CopiedTree& tree);

// Deletes the entry `name` of `parent` with everything below it, following no
// links. Used for the transfer folder, whatever state a failed move left it in.
Result<void> RemoveTree(FileSystem& fs, int parent, const std::string& name);

}  // namespace quorvel::location
