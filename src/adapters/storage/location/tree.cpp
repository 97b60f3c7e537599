/*
 * Walks, copies, digests and deletes directory trees, naming entries by paths relative to an open
 * directory descriptor. Walk drives a visitor, and CopyTree supplies one that recreates
 * directories as they are met and hands files to CopyFile. The CopiedTree it returns is what
 * RemoveVerified needs later: the digests decide whether deleting may begin, and the directory
 * order, read backwards, empties each directory before its own removal. RemoveTree needs no such
 * record. Every operation stops at its first error and leaves what it has already done in place.
 */
#include "adapters/storage/location/tree.h"

#include <fcntl.h>

#include <array>

#include "adapters/storage/location/config.h"
#include "adapters/storage/location/errors.h"
#include "core/crypto.h"

namespace quorvel::location {

namespace {

constexpr std::size_t kCopyBlock = 256 * 1024;
// A link as the last path component is refused rather than followed, and opening a terminal does
// not make it the controlling one.
constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NOCTTY;

// Keeps "./" out of the paths: "a" below "." is "a", and "b" below "a" is "a/b".
std::string Child(const std::string& parent, const std::string& name) {
  return parent == "." ? name : parent + "/" + name;
}

// Examines all entries of one directory before visiting the first, so an unsupported entry fails
// the walk before the visitor sees any of its siblings. `count` is shared by the whole recursion.
Result<void> WalkDirectory(FileSystem& fs, const Context& ctx, int root, const std::string& path,
                           std::size_t& count,
                           const std::function<Result<void>(const WalkEntry&)>& visit) {
  auto dir = fs.OpenBeneath(root, path, O_RDONLY | O_DIRECTORY, 0);
  if (!dir) return dir.error();
  auto names = fs.List(dir->get());
  if (!names) return names.error();
  std::vector<WalkEntry> children;
  children.reserve(names->size());
  for (const auto& name : *names) {
    if (auto err = ctx.Err()) return err;
    // Bounds the batch before it grows. With only the root counted, 199,999 children bring the sum
    // to 200,000 and one more name fails.
    if (count + children.size() >= kMaxWalkEntries) return Error(kInvalidSettings);
    auto info = fs.StatAt(dir->get(), name);
    if (!info) return info.error();
    if (!info->directory && !info->regular) return Error(kInvalidDestination);
    children.push_back(WalkEntry{Child(path, name), *info});
  }
  // The handle is given up before descending, so a deep tree does not hold one open directory per
  // level. Children are opened again from `root` by their full path.
  dir->Reset();
  for (const auto& child : children) {
    if (auto err = ctx.Err()) return err;
    // Checked again because the subtrees of earlier siblings may have raised `count` since the
    // batch was gathered.
    if (++count > kMaxWalkEntries) return Error(kInvalidSettings);
    // A directory is visited before its contents; CopyTree relies on this to have the parent in
    // place.
    if (auto r = visit(child); !r) return r;
    if (child.info.directory) {
      if (auto r = WalkDirectory(fs, ctx, root, child.path, count, visit); !r) return r;
    }
  }
  return {};
}

// Reads `fd` to its end into `hash`, checking the deadline before each read.
Result<void> HashStream(FileSystem& fs, const Context& ctx, int fd, Sha256& hash,
                        const std::function<Result<void>(std::string_view)>& sink) {
  std::string buffer(kCopyBlock, '\0');
  for (;;) {
    if (auto err = ctx.Err()) return err;
    auto n = fs.Read(fd, buffer.data(), buffer.size());
    if (!n) return n.error();
    if (*n == 0) return {};
    // A read may fill only part of the buffer, so only the bytes it returned are hashed and passed
    // on.
    std::string_view block(buffer.data(), *n);
    hash.Update(block);
    if (sink) {
      if (auto r = sink(block); !r) return r;
    }
  }
}

Result<CopiedTree::File> CopyFile(FileSystem& fs, const Context& ctx, int source, int destination,
                                  const WalkEntry& entry) {
  auto in = fs.OpenBeneath(source, entry.path, kReadFlags, 0);
  if (!in) return in.error();
  // Exclusive creation makes an existing destination file an error instead of overwriting it.
  auto out =
      fs.OpenBeneath(destination, entry.path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (!out) return out.error();
  Sha256 written;
  int outFd = out->get();
  auto copied = HashStream(fs, ctx, in->get(), written,
                           [&](std::string_view block) { return fs.WriteAll(outFd, block); });
  if (!copied) return copied.error();
  if (auto r = fs.Sync(outFd); !r) return r.error();
  // Set after the last write, since writing would move the modification time again.
  if (auto r = fs.SetTimes(outFd, entry.info.modified); !r) return r.error();
  // Closed explicitly so that a failure is reported; `outFd` must not be used from here on.
  if (auto r = fs.Close(std::move(*out)); !r) return r.error();
  std::string digest = written.FinishHex();
  // Opens the destination by path again and hashes what it now holds, to compare with the digest
  // of the bytes handed to the writes.
  auto readBack = DigestFile(fs, ctx, destination, entry.path);
  if (!readBack) return readBack.error();
  if (*readBack != digest) {
    return Wrap("copy of " + entry.path + " reads back differently",
                Error::Message("unexpected end of data"));
  }
  return CopiedTree::File{entry.path, digest};
}

}  // namespace

Result<void> Walk(FileSystem& fs, const Context& ctx, int root,
                  const std::function<Result<void>(const WalkEntry&)>& visit) {
  if (auto err = ctx.Err()) return err;
  auto self = fs.Stat(root);
  if (!self) return self.error();
  if (!self->directory) return Error(kInvalidDestination);
  // The root itself counts as the first entry.
  std::size_t count = 1;
  if (auto r = visit(WalkEntry{".", *self}); !r) return r;
  return WalkDirectory(fs, ctx, root, ".", count, visit);
}

Result<std::string> DigestFile(FileSystem& fs, const Context& ctx, int root,
                               const std::string& relative) {
  auto fd = fs.OpenBeneath(root, relative, kReadFlags, 0);
  if (!fd) return fd.error();
  Sha256 hash;
  if (auto r = HashStream(fs, ctx, fd->get(), hash, nullptr); !r) return r.error();
  return hash.FinishHex();
}

Result<CopiedTree> CopyTree(FileSystem& fs, const Context& ctx, int source, int destination) {
  CopiedTree tree;
  auto walked = Walk(fs, ctx, source, [&](const WalkEntry& entry) -> Result<void> {
    // The destination directory already exists, so the root entry has nothing to create.
    if (entry.path == ".") return {};
    if (entry.info.directory) {
      auto parent = fs.OpenBeneath(destination, ParentPath(entry.path), O_RDONLY | O_DIRECTORY, 0);
      if (!parent) return parent.error();
      if (auto r = fs.MakeDirectoryAt(parent->get(), BaseName(entry.path), 0700); !r) return r;
      tree.directories.push_back(entry.path);
      return {};
    }
    auto file = CopyFile(fs, ctx, source, destination, entry);
    if (!file) return file.error();
    tree.files.push_back(std::move(*file));
    return {};
  });
  // On failure the partial copy stays in `destination` and no record of it is returned, so
  // clearing it is up to the caller.
  if (!walked) return walked.error();
  // Deepest first, so that each directory is flushed after the entries in it.
  for (auto it = tree.directories.rbegin(); it != tree.directories.rend(); ++it) {
    auto dir = fs.OpenBeneath(destination, *it, O_RDONLY | O_DIRECTORY, 0);
    if (!dir) return dir.error();
    if (auto r = fs.Sync(dir->get()); !r) return r.error();
  }
  // The destination is not in `tree.directories`, so it needs its own flush, after everything
  // below it.
  if (auto r = fs.Sync(destination); !r) return r.error();
  return tree;
}

Result<void> RemoveVerified(FileSystem& fs, const Context& ctx, int root, const CopiedTree& tree) {
  // A separate pass over all files comes first: a mismatch in the last one still leaves the whole
  // tree untouched.
  for (const auto& file : tree.files) {
    auto digest = DigestFile(fs, ctx, root, file.path);
    if (!digest) return digest.error();
    if (*digest != file.digest) {
      return Error::Message(file.path + " changed after it was copied");
    }
  }
  auto removeEntry = [&](const std::string& path, bool isDirectory) -> Result<void> {
    auto parent = fs.OpenBeneath(root, ParentPath(path), O_RDONLY | O_DIRECTORY, 0);
    if (!parent) return parent.error();
    return fs.RemoveAt(parent->get(), BaseName(path), isDirectory);
  };
  for (const auto& file : tree.files) {
    if (auto r = removeEntry(file.path, false); !r) return r;
  }
  // Children were recorded after their parents, so for "a", "a/b" the reverse order removes "a/b"
  // first.
  for (auto it = tree.directories.rbegin(); it != tree.directories.rend(); ++it) {
    if (auto r = removeEntry(*it, true); !r) return r;
  }
  return {};
}

// Deletes contents before the entry itself and keeps one directory open per level while it
// recurses. It takes no Context, so no deadline interrupts it.
Result<void> RemoveTree(FileSystem& fs, int parent, const std::string& name) {
  auto info = fs.StatAt(parent, name);
  if (!info) return info.error();
  if (info->directory) {
    auto dir = fs.OpenBeneath(parent, name, O_RDONLY | O_DIRECTORY, 0);
    if (!dir) return dir.error();
    auto names = fs.List(dir->get());
    if (!names) return names.error();
    for (const auto& child : *names) {
      if (auto r = RemoveTree(fs, dir->get(), child); !r) return r;
    }
  }
  return fs.RemoveAt(parent, name, info->directory);
}

}  // namespace quorvel::location
