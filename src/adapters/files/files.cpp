/*
 * Moves attachments between memory, the local disk and the desktop. Export and Open both put the
 * mail origin mark on a file before it appears under its final name or reaches the launcher, and
 * fail if the mark is refused for a reason other than missing support. Open relies on OpenableType
 * for its allow-list, which goes by extension, while ReadChosen takes the type from the content.
 * Failures come back as the attachments module's errors.
 */
#include "adapters/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>

#include "adapters/mime/sniff.h"
#include "core/uuid.h"
#include "modules/attachments/checks.h"
#include "modules/attachments/errors.h"

namespace quorvel::files {
namespace {

using attachments::kAttachmentInvalid;
using attachments::kAttachmentTooLarge;
using attachments::kAttachmentUnavailable;

// The desktop's counterpart of an Internet zone mark (freedesktop.org
// extended attribute), telling file managers the file came from mail.
constexpr char kOriginAttribute[] = "user.xdg.origin.url";
constexpr char kOrigin[] = "mail-attachment:";
constexpr std::size_t kSniffBytes = 512;

struct Openable {
  std::string_view extension;
  std::string_view type;
};
constexpr std::array<Openable, 12> kOpenable{{
    {".pdf", "application/pdf"},
    {".txt", "text/plain"},
    {".csv", "text/csv"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {".pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {".zip", "application/zip"},
}};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Matches whole path elements: "/dev" and "/dev/null" are inside, "/developer/a.txt" is not.
bool InsideSystemTree(std::string_view path) {
  for (std::string_view tree : {"/dev", "/proc", "/sys"}) {
    if (path == tree || StartsWith(path, std::string(tree) + "/")) return true;
  }
  return false;
}

// A file system without extended attributes is not an error.
bool MarkOrigin(int fd) {
  // The value is stored without its terminating NUL, 16 bytes in all. Flags of 0 create the
  // attribute or replace it, so marking a file twice succeeds.
  if (::fsetxattr(fd, kOriginAttribute, kOrigin, sizeof kOrigin - 1, 0) == 0) return true;
  return errno == ENOTSUP || errno == EOPNOTSUPP;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    // A signal before any byte was written is retried. A short write is no error either: the loop
    // drops what was taken and goes on with the rest. A return of 0 counts as failure, since
    // repeating it might never end.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The WHATWG sniffed type; text types carry their charset as browsers say it.
std::string SniffedType(std::string_view data) {
  std::string_view head = data.substr(0, kSniffBytes);
  std::string type = mime::SniffContentType(head);
  if (!StartsWith(type, "text/")) return type;
  // A byte order mark settles UTF-16; text without one is labelled UTF-8, with no check that it
  // is.
  if (StartsWith(head, "\xfe\xff")) return type + "; charset=utf-16be";
  if (StartsWith(head, "\xff\xfe")) return type + "; charset=utf-16le";
  return type + "; charset=utf-8";
}

std::string_view LastElement(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

Error Export(const std::string& path, std::string_view data) {
  if (path.empty() || path.front() != '/' || InsideSystemTree(path) ||
      data.size() > attachments::kMaxContentBytes) {
    return kAttachmentInvalid;
  }
  std::size_t slash = path.find_last_of('/');
  std::string folder = slash == 0 ? "/" : path.substr(0, slash);
  // The temporary file shares the target's folder because rename cannot cross file systems.
  // "/home/u/a.pdf" gives "/home/u/.quorvel-XXXXXX", and "/a.pdf" gives "/.quorvel-XXXXXX" without
  // a doubled slash. mkostemp writes the real name into this string, which rename and unlink then
  // use, and creates the file for its owner only.
  std::string temp = (folder == "/" ? "" : folder) + "/.quorvel-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return kAttachmentUnavailable;
  // The data is flushed before the rename, so that a crash cannot leave the target's name on
  // unwritten content.
  bool written = WriteAll(fd, data) && ::fsync(fd) == 0 && MarkOrigin(fd);
  // close stands first so that it runs even after a failed write; its own error also counts as a
  // failure.
  written = ::close(fd) == 0 && written;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return kAttachmentUnavailable;
  }
  return {};
}

std::string OpenableType(std::string_view path) {
  std::string_view name = LastElement(path);
  // Only the last extension counts, and only in the last path element: "Report.PDF" becomes
  // ".pdf", "a.tar.gz" is looked up as ".gz" and refused, and a dot in a folder name is ignored.
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return {};
  std::string extension(name.substr(dot));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& entry : kOpenable) {
    if (entry.extension == extension) return std::string(entry.type);
  }
  return {};
}

Error Open(const std::string& path, const Launcher& launch) {
  std::string type = OpenableType(path);
  if (type.empty()) return kAttachmentInvalid;
  // O_NOFOLLOW makes the open fail when the last element is a symbolic link, so the mark does not
  // land on the link's target.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return kAttachmentUnavailable;
  bool marked = MarkOrigin(fd);
  ::close(fd);
  if (!marked) return kAttachmentUnavailable;
  return launch(path, type);
}

Result<attachments::Content> ReadChosen(const std::string& path) {
  // Non-blocking, so that a FIFO or a device cannot hold the call past its
  // deadline before the regular-file test refuses it.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return kAttachmentUnavailable;
  // Closes the descriptor on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return kAttachmentUnavailable;
  if (info.st_size > static_cast<off_t>(attachments::kMaxContentBytes)) return kAttachmentTooLarge;
  // Read up to one byte past the bound; the buffer starts at the reported size.
  constexpr std::size_t kReadBound = attachments::kMaxContentBytes + 1;
  // The spare byte lets an unchanged file finish without growing the buffer: for 1000 bytes the
  // first read can take them all, and the next has one byte of room to see the end. It also keeps
  // an empty file's buffer from being zero bytes long, which doubling could not enlarge.
  std::string data(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t got = 0;
  while (got < kReadBound) {
    // Here got is below kReadBound, so the resize adds room each time. A read of zero bytes would
    // return 0 and pass for the end of the file.
    if (got == data.size()) data.resize(std::min(kReadBound, data.size() * 2));
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return kAttachmentUnavailable;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The file grew after its size was read.
  if (got > attachments::kMaxContentBytes) return kAttachmentTooLarge;
  data.resize(got);
  data.shrink_to_fit();
  attachments::Content content;
  content.File.ID = NewUUID();
  content.File.Name = attachments::SafeName(LastElement(path));
  // The type is sniffed before the data is moved into the result.
  content.File.Type = SniffedType(data);
  content.File.Bytes = static_cast<std::int64_t>(got);
  content.File.Cached = true;
  content.Data = std::move(data);
  return content;
}

}  // namespace quorvel::files
