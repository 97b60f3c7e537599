/*
 * Keeps one encrypted file per reference in a single directory. Put seals the bytes first, then
 * writes a temporary file and renames it over the target; Get reads the file and opens it with the
 * same associated data; Delete unlinks it. These three check the reference and the context before
 * touching the disk. File-step failures carry a stage name and the errno, apart from a missing
 * file, which has its own code in Get and counts as success in Delete.
 */
#include "adapters/credentials/oauth_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "adapters/credentials/errors.h"
#include "core/uuid.h"
#include "modules/accounts/failure.h"

namespace quorvel::credentials {
namespace {

constexpr mode_t kDirectoryMode = 0700;

Error StageFailure(const char* stage, int systemCode) {
  return accounts::CredentialFailure::New(stage, static_cast<std::uint32_t>(systemCode));
}

// mkdir -p, each created level owner-only.
int MakeDirectories(const std::string& path) {
  // The search starts at 1 to skip the root slash: "/a/b" makes "/a", then finds no further slash
  // and makes "/a/b" as the last level.
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), kDirectoryMode) != 0 && errno != EEXIST) return errno;
    if (slash == std::string::npos) break;
  }
  // EEXIST above is also what a plain file at that path gives, so the final path is checked to be
  // a directory.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno;
  return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

// Removes the temporary file on every exit; a no-op once it has been renamed.
class TempFile {
 public:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // mkostemp rewrites the X's of the template in place.
  bool Create() {
    fd_ = ::mkostemp(path_.data(), O_CLOEXEC);
    // On failure no file was created, so the path is cleared to keep the destructor from unlinking
    // anything.
    if (fd_ < 0) path_.clear();
    return fd_ >= 0;
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  int Close() {
    int result = ::close(fd_);
    // Reset even when close fails: the descriptor must not be closed a second time by the
    // destructor, as its number may have been reused by then.
    fd_ = -1;
    return result;
  }
  void Renamed() { path_.clear(); }

 private:
  std::string path_;
  int fd_ = -1;
};

// Returns 0 or an errno. A short write is normal, so the loop goes on with the remaining bytes,
// and a call interrupted by a signal is repeated.
int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// Makes a rename durable: syncing the file covers its contents, but its directory entry needs a
// sync of the folder.
int SyncDirectory(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return result;
}

}  // namespace

OAuthStore::OAuthStore(std::shared_ptr<DataProtection> protection, std::string directory,
                       RenameFn rename)
    : protection_(std::move(protection)),
      directory_(std::move(directory)),
      rename_(rename ? std::move(rename) : RenameFn(&::rename)) {
  std::string_view trimmed(directory_);
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  // The last path component, without trailing slashes: "/data/oauth/" gives "oauth". With no slash
  // at all, rfind returns npos, adding 1 wraps to 0, and the whole string is kept.
  folderName_ = std::string(trimmed.substr(trimmed.rfind('/') + 1));
}

Result<std::string> OAuthStore::FileName(std::string_view ref) const {
  // The length test admits just the 36-character form, so a reference has one spelling length and
  // the file name stays fixed in size.
  if (ref.size() != 36 || !ValidUUID(ref)) return kInvalidReference;
  return std::string(ref) + ".bin";
}

// Put and Get must build the same value or decryption fails. It holds the folder's name, not its
// full path: the parent may move, but renaming the folder itself makes its files unreadable, as
// does copying a file to another reference's name.
std::string OAuthStore::AssociatedData(std::string_view ref) const {
  return folderName_ + "/" + std::string(ref);
}

Error OAuthStore::Put(const Context& ctx, std::string_view ref, std::string_view bytes) {
  auto name = FileName(ref);
  if (!name) return name.error();
  if (Error err = ctx.Err()) return err;
  auto sealed = protection_->Protect(ctx, bytes, AssociatedData(ref));
  if (!sealed) return sealed.error();

  // A relative path would depend on the process's working directory.
  if (directory_.empty() || directory_.front() != '/') return StageFailure("DIRECTORY", EINVAL);
  if (int code = MakeDirectories(directory_)) return StageFailure("DIRECTORY", code);
  char resolvedBuffer[PATH_MAX];
  if (::realpath(directory_.c_str(), resolvedBuffer) == nullptr) {
    return StageFailure("DIRECTORY", errno);
  }
  const std::string resolved(resolvedBuffer);

  // Created in the target's own folder because rename cannot cross file systems; mkostemp gives it
  // owner-only access.
  TempFile temp(resolved + "/.oauth-XXXXXX");
  if (!temp.Create()) return StageFailure("CREATE", errno);
  if (int code = WriteAll(temp.fd(), sealed->view())) {
    temp.Close();
    return StageFailure("WRITE", code);
  }
  if (::fsync(temp.fd()) != 0) {
    // Saved first, since the close may overwrite errno.
    int code = errno;
    temp.Close();
    return StageFailure("SYNC", code);
  }
  // A close can still report a write error, so it is checked before the old file is replaced.
  if (temp.Close() != 0) return StageFailure("CLOSE", errno);
  const std::string target = resolved + "/" + *name;
  if (rename_(temp.path().c_str(), target.c_str()) != 0) return StageFailure("REPLACE", errno);
  temp.Renamed();
  // The new file is already in place at this point, so an error here does not mean that the old
  // content was kept.
  if (int code = SyncDirectory(resolved)) return StageFailure("SYNC", code);
  return {};
}

Result<SecureBuffer> OAuthStore::Get(const Context& ctx, std::string_view ref) {
  auto name = FileName(ref);
  if (!name) return name.error();
  if (Error err = ctx.Err()) return err;
  const std::string path = directory_ + "/" + *name;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return kFileNotExist;
    return StageFailure("READ", errno);
  }
  // One byte past the limit, so that an oversized file is seen without reading it whole.
  SecureBuffer buffer(DataProtection::kMaxProtected + 1);
  std::size_t filled = 0;
  // Reads until end of file or a full buffer. An oversized file fills all 262145 bytes, which
  // Unprotect then rejects as over its limit.
  while (filled < buffer.size()) {
    ssize_t n = ::read(fd, buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      return StageFailure("READ", code);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return protection_->Unprotect(ctx, buffer.view().substr(0, filled), AssociatedData(ref));
}

Error OAuthStore::Delete(const Context& ctx, std::string_view ref) {
  auto name = FileName(ref);
  if (!name) return name.error();
  if (Error err = ctx.Err()) return err;
  const std::string path = directory_ + "/" + *name;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return StageFailure("DELETE", errno);
  return {};
}

}  // namespace quorvel::credentials
