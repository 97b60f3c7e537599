/*
 * Turns sync settings into JSON text and back, and keeps that text in one file of the data
 * directory. Load resolves the directory, reads a bounded amount and passes it to
 * DecodeSyncSettings; a missing directory or file gives the defaults without an error. Save writes
 * a temporary file and renames it over the real one, so a reader finds either the old text or the
 * new, never a mixture. Both resolve the directory through FinalDirectory, so they agree on the
 * file's place.
 */
#include "adapters/storage/preferences/sync_settings.h"

#include <fcntl.h>

#include "adapters/storage/location/config.h"
#include "core/codes.h"
#include "core/json.h"
#include "core/json_detail.h"
#include "platform/errno_error.h"

namespace quorvel::preferences {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY;

// Only ENOENT counts as absence; other failures, such as denied permission, are reported.
bool IsMissing(const Error& err) {
  return platform::ErrnoOf(err) == ENOENT;
}

// Opens the directory and names it by its final path, so that the file is
// read and replaced where the directory really is.
Result<std::string> FinalDirectory(location::FileSystem& fs, const std::string& directory) {
  auto fd = fs.Open(directory, kDirectoryFlags, 0);
  if (!fd) return fd.error();
  auto path = fs.FinalPath(fd->get());
  if (!path) return path.error();
  return location::CleanPath(*path);
}

}  // namespace

std::string EncodeSyncSettings(const synchronization::Settings& settings) {
  json::ObjectWriter document;
  document.Field("automatic", settings.Automatic)
      .Field("intervalMinutes", settings.IntervalMinutes)
      .Field("onStartup", settings.OnStartup);
  return document.impl().value.dump(2, ' ', false, json::Ordered::error_handler_t::replace);
}

synchronization::LoadedSettings DecodeSyncSettings(std::string_view text) {
  synchronization::LoadedSettings loaded;
  // Tested before parsing, so the 4,097 bytes Load may pass on are rejected by size whatever they
  // contain.
  if (text.size() > kMaxSyncSettingsBytes) {
    loaded.Err = Wrap("sync settings too large", Error(kAccountInvalid));
    return loaded;
  }
  auto reader = json::Parse(text, kMaxSyncSettingsBytes, json::Mode::Strict);
  if (!reader) {
    // Text after the object gets the account-invalid code with the parser's message; other parse
    // errors keep their own identity.
    loaded.Err = reader.error().Is(json::TrailingData)
                     ? Wrap(reader.error().Text(), Error(kAccountInvalid))
                     : Wrap("sync settings", reader.error());
    return loaded;
  }
  reader->Get("automatic", loaded.Values.Automatic)
      .Get("intervalMinutes", loaded.Values.IntervalMinutes)
      .Get("onStartup", loaded.Values.OnStartup);
  // The interval is judged only once the fields have decoded. A rejected interval remains in
  // `Values`, so callers must look at `Err` first.
  if (Error err = reader->Finish()) {
    loaded.Err = Wrap("sync settings", err);
  } else if (!synchronization::ValidInterval(loaded.Values.IntervalMinutes)) {
    loaded.Err = Wrap("sync interval", Error(kAccountInvalid));
  }
  return loaded;
}

Sync::Sync(std::string directory, std::shared_ptr<location::FileSystem> fs)
    : directory_(std::move(directory)),
      fs_(fs ? std::move(fs) : std::make_shared<location::SystemFileSystem>()) {}

synchronization::LoadedSettings Sync::Load() {
  synchronization::LoadedSettings loaded;
  auto directory = FinalDirectory(*fs_, directory_);
  if (!directory) {
    if (!IsMissing(directory.error())) loaded.Err = directory.error();
    return loaded;
  }
  auto file = fs_->Open(location::JoinPath(*directory, kSyncSettingsFileName), O_RDONLY, 0);
  if (!file) {
    if (!IsMissing(file.error())) loaded.Err = file.error();
    return loaded;
  }
  // One byte beyond the bound tells an oversized file without reading it all.
  std::string text(kMaxSyncSettingsBytes + 1, '\0');
  std::size_t filled = 0;
  // A read may return less than asked for, so this repeats until the end of the file or a full
  // buffer.
  while (filled < text.size()) {
    auto n = fs_->Read(file->get(), text.data() + filled, text.size() - filled);
    if (!n) {
      loaded.Err = n.error();
      return loaded;
    }
    if (*n == 0) break;
    filled += *n;
  }
  // Cuts off the unused zero bytes, which would otherwise count as text after the object.
  text.resize(filled);
  return DecodeSyncSettings(text);
}

Error Sync::Save(const synchronization::Settings& settings) {
  // An interval that Load would reject is refused before anything on disk changes.
  if (!synchronization::ValidInterval(settings.IntervalMinutes)) return kAccountInvalid;
  const std::string text = EncodeSyncSettings(settings);
  // Must come before FinalDirectory, which opens the directory and would fail on a first save.
  if (auto made = fs_->CreateDirectories(directory_, 0700); !made) return made.error();
  auto directory = FinalDirectory(*fs_, directory_);
  if (!directory) return directory.error();
  auto dir = fs_->Open(*directory, kDirectoryFlags, 0);
  if (!dir) return dir.error();
  auto random = fs_->RandomName();
  if (!random) return random.error();
  // The random part and exclusive creation keep two saves from writing into the same temporary
  // file.
  const std::string temporary = "sync-" + *random + ".tmp";
  auto written = [&]() -> Result<void> {
    auto file =
        fs_->OpenBeneath(dir->get(), temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
    if (!file) return file.error();
    // Write, flush and close all run; the first of their errors counts.
    Error err = fs_->WriteAll(file->get(), text).error();
    Error synced = fs_->Sync(file->get()).error();
    if (!err) err = synced;
    Error closed = fs_->Close(std::move(*file)).error();
    if (!err) err = closed;
    if (err) return err;
    // Renamed only after write, flush and close have succeeded, and within one directory, so the
    // old file stays until the new one is complete.
    return fs_->RenameAt(dir->get(), temporary, dir->get(), std::string(kSyncSettingsFileName),
                         false);
  }();
  // The result of the clean-up is ignored so that the caller gets the error that made the save
  // fail.
  if (!written) {
    (void)fs_->RemoveAt(dir->get(), temporary, false);
    return written.error();
  }
  return {};
}

}  // namespace quorvel::preferences
