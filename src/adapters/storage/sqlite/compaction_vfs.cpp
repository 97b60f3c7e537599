/*
 * Wraps the default SQLite VFS and alters only an open without a name. Register fills a
 * sqlite3_vfs whose pAppData points back to the owning object; the forwarding functions find the
 * default VFS through it, and Open puts in a name of its own before handing over. The object has
 * to outlive the connections that use it, since its destructor unregisters the VFS and frees the
 * names.
 */
#include "adapters/storage/sqlite/compaction_vfs.h"

#include "core/crypto.h"

namespace quorvel::sqlite {

namespace {

sqlite3_vfs* Base(sqlite3_vfs* vfs) {
  return static_cast<CompactionVfs*>(vfs->pAppData)->base();
}

// Everything but xOpen goes to the default VFS with its own pointer, which
// carries its private state.
int Delete(sqlite3_vfs* v, const char* name, int syncDir) {
  return Base(v)->xDelete(Base(v), name, syncDir);
}
int Access(sqlite3_vfs* v, const char* name, int flags, int* out) {
  return Base(v)->xAccess(Base(v), name, flags, out);
}
int FullPathname(sqlite3_vfs* v, const char* name, int size, char* out) {
  return Base(v)->xFullPathname(Base(v), name, size, out);
}
void* DlOpen(sqlite3_vfs* v, const char* name) {
  return Base(v)->xDlOpen(Base(v), name);
}
void DlError(sqlite3_vfs* v, int size, char* out) {
  Base(v)->xDlError(Base(v), size, out);
}
void (*DlSym(sqlite3_vfs* v, void* handle, const char* symbol))(void) {
  return Base(v)->xDlSym(Base(v), handle, symbol);
}
void DlClose(sqlite3_vfs* v, void* handle) {
  Base(v)->xDlClose(Base(v), handle);
}
int Randomness(sqlite3_vfs* v, int size, char* out) {
  return Base(v)->xRandomness(Base(v), size, out);
}
int Sleep(sqlite3_vfs* v, int microseconds) {
  return Base(v)->xSleep(Base(v), microseconds);
}
int CurrentTime(sqlite3_vfs* v, double* out) {
  return Base(v)->xCurrentTime(Base(v), out);
}
int GetLastError(sqlite3_vfs* v, int size, char* out) {
  return Base(v)->xGetLastError(Base(v), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* v, sqlite3_int64* out) {
  return Base(v)->xCurrentTimeInt64(Base(v), out);
}

}  // namespace

Result<std::unique_ptr<CompactionVfs>> CompactionVfs::Register(std::string directory) {
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  // The table below forwards xCurrentTimeInt64, a member that exists only from version 2 of the
  // structure on.
  if (base == nullptr || base->iVersion < 2) return Error::Message("no default SQLite VFS");
  auto random = RandomBytes(8);
  if (!random) return random.error();
  std::unique_ptr<CompactionVfs> self(new CompactionVfs());
  self->base_ = base;
  self->directory_ = std::move(directory);
  self->name_ = "quorvel-compaction-" + HexEncode(*random);
  sqlite3_vfs& v = self->vfs_;
  v.iVersion = 2;
  // The default xOpen builds its own file object in the memory SQLite allocates by this size, so
  // the two must agree.
  v.szOsFile = base->szOsFile;
  v.mxPathname = base->mxPathname;
  // zName points into name_ and pAppData at the object itself; both stay put because the object
  // lives on the heap and can't be copied.
  v.zName = self->name_.c_str();
  v.pAppData = self.get();
  v.xOpen = &CompactionVfs::Open;
  v.xDelete = Delete;
  v.xAccess = Access;
  v.xFullPathname = FullPathname;
  v.xDlOpen = DlOpen;
  v.xDlError = DlError;
  v.xDlSym = DlSym;
  v.xDlClose = DlClose;
  v.xRandomness = Randomness;
  v.xSleep = Sleep;
  v.xCurrentTime = CurrentTime;
  v.xGetLastError = GetLastError;
  v.xCurrentTimeInt64 = CurrentTimeInt64;
  // The 0 keeps this from becoming the default VFS. On failure self is destroyed, and
  // unregistering a VFS that isn't listed does nothing.
  if (int rc = sqlite3_vfs_register(&v, 0); rc != SQLITE_OK) {
    return Error::Message(std::string("register SQLite VFS: ") + sqlite3_errstr(rc));
  }
  return self;
}

CompactionVfs::~CompactionVfs() {
  sqlite3_vfs_unregister(&vfs_);
}

int CompactionVfs::Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags,
                        int* outFlags) {
  auto* self = static_cast<CompactionVfs*>(vfs->pAppData);
  if (name == nullptr) {
    auto random = RandomBytes(12);
    if (!random) return SQLITE_CANTOPEN;
    // Opens on different threads can share names_. A list leaves earlier strings where they are
    // when one is added, so the pointers SQLite holds stay valid.
    std::lock_guard lock(self->mu_);
    // Two terminating NULs, the form SQLite gives the names it makes itself.
    self->names_.push_back(self->directory_ + "/.quorvel-compaction-" + HexEncode(*random) +
                           ".tmp" + '\0');
    name = self->names_.back().c_str();
    // Created afresh, and unlinked at once: nothing stays behind after a crash.
    flags |= SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_DELETEONCLOSE;
  }
  return self->base_->xOpen(self->base_, name, file, flags, outFlags);
}

}  // namespace quorvel::sqlite
