#include "app/application.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "adapters/credentials/vaults.h"
#include "adapters/providers/imap/receiver.h"
#include "adapters/storage/location/errors.h"
#include "app/restart.h"
#include "app/unbuilt_specs.h"
#include "bridge/events.h"
#include "platform/directories.h"
#include "platform/process.h"

namespace quorvel::app {

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

constexpr auto kDatabaseDeadline = seconds(30);
constexpr auto kMoveDeadline = minutes(30);
constexpr auto kTaskShutdownBound = seconds(10);

constexpr std::string_view kStorageRootName = "Quorvel";
constexpr std::string_view kPreviewStorageName = "preview-storage";
constexpr std::string_view kPreviewDataName = "preview";

// The gates open in this order once start-up has ended.
constexpr std::string_view kGateOrder[] = {
    "Assistant", "Microsoft", "Synchronization", "AccountManager", "Mailbox",
    "Outgoing",  "Files",     "Storage",         "Quorvel",        "ICloudPrivacy"};

void WriteLine(std::string_view line) {
  std::string text(line);
  text += '\n';
  // One write per line, so lines of concurrent writers never interleave.
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

}  // namespace

Application::Application(ApplicationOptions options)
    : options_(std::move(options)),
      mode_(ModeOf(options_.modeVariable)),
      seed_(mode_ == Mode::Preview ? options_.seed : std::string()),
      tasks_(Context::Background()),
      mailbox_(tasks_.context(), std::string(ModeName(mode_))),
      accountManager_(tasks_.context()),
      outgoing_(tasks_.context(), editorOpen_) {
  // The application's token is the task group's: shutdown cancels both at once,
  // and every bound call's deadline derives from it.
  app_ = tasks_.context();
  mailbox_.Register(table_);
  accountManager_.Register(table_);
  outgoing_.Register(table_);
  for (auto& spec : UnbuiltSpecs()) {
    unbuilt_.push_back(std::make_unique<UnbuiltObject>(app_, std::move(spec)));
    unbuilt_.back()->Register(table_);
  }
}

Application::~Application() {
  Shutdown();
}

void Application::Fail(std::string_view line) {
  if (options_.errorOutput) {
    options_.errorOutput(line);
  } else {
    WriteLine(line);
  }
}

void Application::Startup(shell::Desktop* desktop) {
  std::lock_guard lock(mu_);
  Composition c;
  // A shutdown that came first has already closed what there was to close:
  // nothing may be opened after it.
  if (!shutDown_ && OpenStorage(c) && OpenDatabase(c)) {
    BuildMailbox(c);
    if (mode_ != Mode::Preview) BuildAccounts(c);
  }
  OpenGates(c, desktop);
  // The search and count structures are built after the gates open, outside
  // the database deadline, and then kept up with new mail.
  if (c.store) {
    tasks_.Go([store = c.store](const Context& ctx) { (void)store->MaintainIndexes(ctx); });
  }
}

bool Application::OpenStorage(Composition& c) {
  auto base = platform::ApplicationDataDirectory();
  if (!base) {
    Fail(kNoAppDataLine);
    return false;
  }
  std::string root = location::JoinPath(*base, kStorageRootName);
  std::string managerRoot =
      mode_ == Mode::Preview ? location::JoinPath(root, kPreviewStorageName) : root;
  auto manager = location::Manager::Open(managerRoot);
  if (!manager) {
    Fail(kLocationLine);
    return false;
  }
  location_ = std::move(*manager);
  if (!location_->Pending().empty()) {
    auto [moveCtx, release] = WithTimeout(app_, kMoveDeadline);
    // A failed move keeps the old directory; the manager's notice tells the user.
    (void)location_->ApplyPending(moveCtx);
    release();
  }
  c.dataDirectory =
      mode_ == Mode::Preview ? location::JoinPath(root, kPreviewDataName) : location_->Directory();
  location::SystemFileSystem fs;
  if (!fs.CreateDirectories(c.dataDirectory, 0700)) {
    Fail(kDatabaseLine);
    return false;
  }
  return true;
}

bool Application::OpenDatabase(Composition& c) {
  // Shutdown has begun (a signal during a long move): stop here, without
  // writing a failure that did not happen.
  if (app_.Done()) return false;
  std::tie(c.deadline, c.releaseDeadline) = WithTimeout(app_, kDatabaseDeadline);
  auto store = sqlite::Store::Open(
      c.deadline, location::JoinPath(c.dataDirectory, location::kDatabaseFileName), seed_);
  if (!store) {
    Fail(kDatabaseLine);
    return false;
  }
  c.store = *store;
  store_ = c.store;
  return true;
}

void Application::BuildMailbox(Composition& c) {
  c.mailbox = std::make_shared<mail::Service>(c.store);
  // Preview mode ends here: only the mailbox exists. The services of normal
  // mode are built after this point, each in its own step.
}

// The receiving side: the IMAP receiver, the account service over the store
// and the account vault, the sync manager on the application's tasks, and the
// mailbox service again with the account service as its read-state updater.
void Application::BuildAccounts(Composition& c) {
  auto vaults = credentials::OpenVaults(c.dataDirectory);
  auto receiver = std::make_shared<imap::Receiver>();
  c.accounts =
      std::make_shared<accounts::Service>(c.store, vaults.AccountVault(vaults.passwords), receiver);
  c.receiving = std::make_shared<accounts::Receiving>(c.accounts);
  c.sync = std::make_shared<synchronization::SyncManager>(
      tasks_,
      [receiving = c.receiving](const Context& ctx, std::string_view id, const auto& onIncoming) {
        return receiving->Receive(ctx, id, onIncoming);
      });
  c.mailbox = std::make_shared<mail::Service>(c.store, c.receiving);
}

void Application::OpenGates(Composition& c, shell::Desktop*) {
  c.releaseDeadline();
  for (std::string_view name : kGateOrder) {
    if (name == "Mailbox") {
      mailbox_.Ready(c.mailbox, c.images);
      continue;
    }
    if (name == "Outgoing") outgoing_.Ready(c.outgoing);
    if (name == "AccountManager") {
      accountManager_.Ready(c.accounts && c.sync ? std::make_shared<bridge::AccountServices>(
                                                       bridge::AccountServices{c.accounts, c.sync})
                                                 : nullptr);
    }
    for (auto& object : unbuilt_) {
      if (object->name() == name) object->Ready();
    }
  }
}

bool Application::BeforeClose(shell::Desktop& desktop) {
  if (!editorOpen_.load()) return false;
  desktop.Emit(bridge::kOutgoingCloseEvent, "null");
  return true;
}

void Application::Shutdown() {
  tasks_.Cancel();
  closeOnce_.Do([this] {
    // Waits for a start-up that is still running.
    std::lock_guard lock(mu_);
    shutDown_ = true;
    tasks_.Shutdown(kTaskShutdownBound);
    if (store_) store_->Close();
    if (location_) location_->Close();
  });
}

Result<void> Application::Restart(shell::Desktop& desktop) {
  if (editorOpen_.load()) return Error(location::kOperationInProgress);
  if (auto spawned = platform::SpawnSelf(RestartArguments(), options_.restartEnvironment);
      !spawned) {
    return spawned;
  }
  desktop.Quit();
  return {};
}

std::string Application::Notice() const {
  std::lock_guard lock(mu_);
  return location_ ? location_->Notice() : std::string();
}

}  // namespace quorvel::app
