#include "adapters/storage/location/manager.h"

#include <fcntl.h>
#include <time.h>

#include <chrono>
#include <exception>

#include "adapters/storage/location/errors.h"
#include "adapters/storage/location/tree.h"
#include "platform/errno_error.h"

namespace quorvel::location {

namespace {

using platform::UniqueFd;

// Room a move must leave on the target volume beyond the data itself.
constexpr std::uint64_t kMoveHeadroomBytes = 64ull * 1024 * 1024;
constexpr auto kPlanSnapshotTimeout = std::chrono::seconds(30);
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY;
// Temporary files touched within this time may still be in use.
constexpr std::int64_t kTemporaryGraceSeconds = 60;

bool IsMissing(const Error& err) {
  return platform::ErrnoOf(err) == ENOENT;
}

std::int64_t ToInt64(std::uint64_t value) {
  return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX
                                                       : static_cast<std::int64_t>(value);
}

}  // namespace

Manager::Manager(std::shared_ptr<FileSystem> fs, std::string control, platform::InstanceLock lock)
    : fs_(std::move(fs)), control_(std::move(control)), lock_(std::move(lock)) {
  config_ = DefaultConfig(control_);
}

Manager::~Manager() {
  Close();
}

void Manager::Close() {
  lock_.Release();
}

Result<std::unique_ptr<Manager>> Manager::Open(const std::string& root,
                                               std::shared_ptr<FileSystem> fs) {
  if (!fs) fs = std::make_shared<SystemFileSystem>();
  if (root.empty() || root.front() != '/') return Error(kUnavailable);
  if (auto r = fs->CreateDirectories(root, 0700); !r) return Wrap("storage root", r.error());

  // A throwaway manager only to resolve the root; the real one takes the lock.
  Manager probe(fs, root, platform::InstanceLock());
  auto control = probe.Resolve(root, ".quorvel-location-", ".tmp");
  if (!control) return Wrap("storage root", control.error());

  auto lock = platform::InstanceLock::Acquire(*control);
  if (!lock) return Wrap(lock.error().Text(), Error(kOperationInProgress));
  std::unique_ptr<Manager> manager(new Manager(fs, *control, std::move(*lock)));

  auto controlFd = fs->Open(manager->control_, kDirectoryFlags, 0);
  if (!controlFd) return controlFd.error();
  auto file = fs->OpenBeneath(controlFd->get(), std::string(kConfigFileName),
                              O_RDONLY | O_NOFOLLOW | O_NOCTTY, 0);
  if (file) {
    std::string text;
    // One byte beyond the limit tells an oversized file without reading it all.
    char buffer[4096];
    while (text.size() <= kMaxConfigBytes) {
      std::size_t want = std::min(sizeof buffer, kMaxConfigBytes + 1 - text.size());
      auto n = fs->Read(file->get(), buffer, want);
      if (!n) return n.error();
      if (*n == 0) break;
      text.append(buffer, *n);
    }
    if (text.size() > kMaxConfigBytes) return Error(kInvalidSettings);
    auto decoded = DecodeConfig(text, manager->config_);
    if (!decoded) return decoded.error();
    if (!ValidConfig(*decoded)) return Error(kInvalidSettings);
    manager->config_ = std::move(*decoded);
  } else if (!IsMissing(file.error())) {
    return file.error();
  }

  if (manager->config_.Directory != DefaultConfig(manager->control_).Directory) {
    // A data directory elsewhere (say on a removable disk) must really hold
    // the database; an empty or missing folder is not silently started afresh.
    auto dir = fs->Open(manager->config_.Directory, kDirectoryFlags, 0);
    if (!dir) return Wrap(dir.error().Text(), Error(kUnavailable));
    auto db = fs->StatAt(dir->get(), std::string(kDatabaseFileName));
    if (!db || !db->regular) return Error(kUnavailable);
  }
  return manager;
}

Result<std::string> Manager::Resolve(const std::string& folder, const std::string& probePrefix,
                                     const std::string& probeSuffix) {
  auto dir = fs_->Open(folder, kDirectoryFlags, 0);
  if (!dir) return dir.error();
  if (!probePrefix.empty()) {
    auto random = fs_->RandomName();
    if (!random) return random.error();
    std::string name = probePrefix + *random + probeSuffix;
    auto file = fs_->OpenBeneath(dir->get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file) return file.error();
    auto closed = fs_->Close(std::move(*file));
    auto removed = fs_->RemoveAt(dir->get(), name, false);
    if (!closed) return closed.error();
    if (!removed) return removed.error();
  }
  auto path = fs_->FinalPath(dir->get());
  if (!path) return path.error();
  return CleanPath(*path);
}

Result<std::string> Manager::Destination(const std::string& folder) {
  if (!ValidPath(folder)) return Error(kInvalidDestination);
  auto resolved = Resolve(folder, ".quorvel-location-", ".tmp");
  if (!resolved) return Wrap(resolved.error().Text(), Error(kInvalidDestination));
  if (!ValidPath(*resolved)) return Error(kInvalidDestination);
  auto drive = fs_->DriveType(*resolved);
  if (!drive || *drive != platform::DriveType::Fixed) return Error(kInvalidDestination);
  std::string target = JoinPath(*resolved, kMovedTargetName);
  auto current = Resolve(config_.Directory, "", "");
  if (!current) return Wrap(current.error().Text(), Error(kInvalidDestination));
  if (Inside(*current, target) || Inside(target, *current) || Inside(target, control_)) {
    return Error(kInvalidDestination);
  }
  auto parent = fs_->Open(*resolved, kDirectoryFlags, 0);
  if (!parent) return Wrap(parent.error().Text(), Error(kInvalidDestination));
  auto existing = fs_->StatAt(parent->get(), std::string(kMovedTargetName));
  if (existing || !IsMissing(existing.error())) return Error(kInvalidDestination);
  return target;
}

Result<void> Manager::Save(const Config& next) {
  auto dir = fs_->Open(control_, kDirectoryFlags, 0);
  if (!dir) return dir.error();
  auto random = fs_->RandomName();
  if (!random) return random.error();
  std::string temporary = "storage-" + *random + ".tmp";
  auto written = [&]() -> Result<void> {
    auto file =
        fs_->OpenBeneath(dir->get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file) return file.error();
    if (auto r = fs_->WriteAll(file->get(), EncodeConfig(next)); !r) return r;
    if (auto r = fs_->Sync(file->get()); !r) return r;
    if (auto r = fs_->Close(std::move(*file)); !r) return r;
    return fs_->RenameAt(dir->get(), temporary, dir->get(), std::string(kConfigFileName), false);
  }();
  if (!written) {
    (void)fs_->RemoveAt(dir->get(), temporary, false);
    return written;
  }
  // From the rename on, storage.json holds `next`: a later start reads it, so
  // this run must use it too, whether or not the flush below succeeds.
  config_ = next;
  // The rename is durable only once the directory itself is flushed; a failed
  // flush is reported, and the move keeps its old copy because of it.
  return fs_->Sync(dir->get());
}

Result<void> Manager::SaveSettings(const Settings& settings) {
  if (!ValidSettings(settings)) return Error(kInvalidSettings);
  Config next = config_;
  next.Cleaning = settings;
  return Save(next);
}

Result<void> Manager::MarkCleaned(const std::string& time) {
  Config next = config_;
  next.LastCleaned = time;
  if (!ValidConfig(next)) return Error(kInvalidSettings);
  return Save(next);
}

Result<void> Manager::CancelMove() {
  Config next = config_;
  next.Pending.clear();
  return Save(next);
}

Result<void> Manager::PlanMove(const Context& ctx, const std::string& folder) {
  auto target = Destination(folder);
  if (!target) return target.error();
  auto [snapshotCtx, cancel] = WithTimeout(ctx, kPlanSnapshotTimeout);
  auto snapshot = TakeSnapshot(snapshotCtx);
  cancel();
  if (!snapshot) return snapshot.error();
  std::string chosen = ParentPath(*target);
  auto space = fs_->Space(chosen);
  if (!space) return space.error();
  if (space->available < static_cast<std::uint64_t>(snapshot->TotalBytes) + kMoveHeadroomBytes) {
    return Error(kInsufficientSpace);
  }
  if (auto writable = Resolve(chosen, ".quorvel-write-", ""); !writable) return writable.error();
  Config next = config_;
  next.Pending = *target;
  return Save(next);
}

Result<void> Manager::ApplyPending(const Context& ctx) {
  if (config_.Pending.empty()) return {};
  auto moved = [&]() -> Result<void> {
    // An exception in the middle of the move fails it like any other cause:
    // the old directory stays in use and the transfer folder is removed as the
    // stack unwinds.
    try {
      return Move(ctx);
    } catch (const std::exception& e) {
      return Error::Message(std::string("move: ") + e.what());
    } catch (...) {
      return Error::Message("move: unexpected exception");
    }
  }();
  if (!moved) notice_ = std::string(kMoveFailedNotice);
  return moved;
}

Result<void> Manager::Move(const Context& ctx) {
  const std::string target = config_.Pending;
  auto destination = Destination(ParentPath(target));
  if (!destination) return destination.error();
  if (*destination != target) return Error(kInvalidDestination);

  const std::string old = config_.Directory;
  auto oldFd = fs_->Open(old, kDirectoryFlags, 0);
  if (!oldFd) return Wrap(oldFd.error().Text(), Error(kOperationInProgress));
  // The storage lock keeps other instances away; this open only proves the
  // database is there and readable, and it is held until the copy is in place.
  auto freeze = fs_->OpenBeneath(oldFd->get(), std::string(kDatabaseFileName),
                                 O_RDONLY | O_NOFOLLOW | O_NOCTTY, 0);
  if (!freeze) return Wrap(freeze.error().Text(), Error(kOperationInProgress));

  auto snapshot = TakeSnapshot(ctx);
  if (!snapshot) return snapshot.error();
  const std::string parent = ParentPath(target);
  auto space = fs_->Space(parent);
  if (!space) return space.error();
  if (space->available < static_cast<std::uint64_t>(snapshot->TotalBytes) + kMoveHeadroomBytes) {
    return Error(kInsufficientSpace);
  }

  auto parentFd = fs_->Open(parent, kDirectoryFlags, 0);
  if (!parentFd) return parentFd.error();
  auto random = fs_->RandomName();
  if (!random) return random.error();
  const std::string transfer = ".quorvel-transfer-" + *random;
  if (auto r = fs_->MakeDirectoryAt(parentFd->get(), transfer, 0700); !r) return r;
  // Whatever happens below, no half-filled transfer folder is left behind.
  struct TransferCleanup {
    FileSystem& fs;
    int parent;
    const std::string& name;
    ~TransferCleanup() {
      if (fs.StatAt(parent, name)) (void)RemoveTree(fs, parent, name);
    }
  } cleanup{*fs_, parentFd->get(), transfer};

  auto copied = [&]() -> Result<CopiedTree> {
    auto transferFd = fs_->OpenBeneath(parentFd->get(), transfer, kDirectoryFlags, 0);
    if (!transferFd) return transferFd.error();
    auto tree = CopyTree(*fs_, ctx, oldFd->get(), transferFd->get());
    if (!tree) return tree.error();
    auto db = fs_->StatAt(transferFd->get(), std::string(kDatabaseFileName));
    if (!db || !db->regular) return Error(kUnavailable);
    auto checked = fs_->CheckDatabase(JoinPath(JoinPath(parent, transfer), kDatabaseFileName));
    if (!checked) return checked.error();
    return tree;
  }();
  if (!copied) return copied.error();
  if (auto err = ctx.Err()) return err;

  auto renamed = fs_->RenameAt(parentFd->get(), transfer, parentFd->get(),
                               std::string(kMovedTargetName), /*noReplace=*/true);
  if (!renamed) {
    if (platform::ErrnoOf(renamed.error()) == EEXIST) return Error(kInvalidDestination);
    return renamed;
  }
  // Flush the new name before anything refers to it: a crash right after the
  // move must not lose the only complete copy.
  if (auto r = fs_->Sync(parentFd->get()); !r) return r;

  Config next = config_;
  next.Directory = target;
  next.Pending.clear();
  auto saved = Save(next);
  if (!saved && config_.Directory != target) return saved;
  freeze->Reset();
  if (!saved) {
    // storage.json names the target but its directory was not flushed: a
    // crash could still bring the old configuration back, so the old copy
    // stays where it is.
    notice_ = std::string(kOldCopyLeftNotice);
    return {};
  }
  notice_ = std::string(kMovedNotice);

  auto removed = RemoveVerified(*fs_, ctx, oldFd->get(), *copied);
  if (removed) {
    auto oldParent = fs_->Open(ParentPath(old), kDirectoryFlags, 0);
    removed = oldParent ? fs_->RemoveAt(oldParent->get(), BaseName(old), true)
                        : Result<void>(oldParent.error());
  }
  if (!removed) notice_ = std::string(kOldCopyLeftNotice);
  return {};
}

Result<Snapshot> Manager::TakeSnapshot(const Context& ctx) {
  Snapshot snapshot;
  snapshot.Directory = config_.Directory;
  snapshot.PendingDirectory = config_.Pending;
  snapshot.Cleaning = config_.Cleaning;
  snapshot.LastCleanedAt = config_.LastCleaned;
  snapshot.Notice = notice_;
  auto dir = fs_->Open(config_.Directory, kDirectoryFlags, 0);
  if (!dir) return dir.error();
  std::uint64_t total = 0;
  std::uint64_t temporary = 0;
  const std::string temporaryPrefix = std::string(kTemporaryFolder) + "/";
  auto walked = Walk(*fs_, ctx, dir->get(), [&](const WalkEntry& entry) -> Result<void> {
    if (entry.info.directory) return {};
    total += entry.info.size;
    if (entry.path.starts_with(temporaryPrefix)) temporary += entry.info.size;
    return {};
  });
  if (!walked) return walked.error();
  auto space = fs_->Space(config_.Directory);
  if (!space) return space.error();
  snapshot.TotalBytes = ToInt64(total);
  snapshot.TemporaryBytes = ToInt64(temporary);
  snapshot.DiskTotal = ToInt64(space->total);
  snapshot.DiskFree = ToInt64(space->available);
  return snapshot;
}

Result<void> Manager::ClearTemporary(const Context& ctx, std::int64_t cutoff) {
  auto dir = fs_->Open(config_.Directory, kDirectoryFlags, 0);
  if (!dir) return dir.error();
  auto folder = fs_->OpenBeneath(dir->get(), std::string(kTemporaryFolder), kDirectoryFlags, 0);
  if (!folder) {
    if (IsMissing(folder.error())) return {};
    // A symbolic link (never followed) or a file in the folder's place is an
    // irregular entry, as in every walk of the data directory.
    int code = platform::ErrnoOf(folder.error());
    if (code == ELOOP || code == ENOTDIR) return Error(kInvalidDestination);
    return folder.error();
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  constexpr std::int64_t kNano = 1000000000;
  const std::int64_t nowNs = static_cast<std::int64_t>(now.tv_sec) * kNano + now.tv_nsec;
  bool kept = false;
  auto walked = Walk(*fs_, ctx, folder->get(), [&](const WalkEntry& entry) -> Result<void> {
    if (!entry.info.regular) return {};
    const timespec& modified = entry.info.modified;
    const std::int64_t modifiedNs =
        static_cast<std::int64_t>(modified.tv_sec) * kNano + modified.tv_nsec;
    if (modified.tv_sec >= cutoff) return {};
    if (nowNs - modifiedNs < kTemporaryGraceSeconds * kNano) return {};
    auto parent = fs_->OpenBeneath(folder->get(), ParentPath(entry.path), kDirectoryFlags, 0);
    if (!parent || !fs_->RemoveAt(parent->get(), BaseName(entry.path), false)) kept = true;
    return {};
  });
  if (!walked) return walked.error();
  if (kept) return Error(kOperationInProgress);
  return {};
}

}  // namespace quorvel::location
