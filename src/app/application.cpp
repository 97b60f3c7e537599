#include "app/application.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "adapters/ai/client.h"
#include "adapters/credentials/vaults.h"
#include "adapters/http/client.h"
#include "adapters/images/loader.h"
#include "adapters/mime/address_list_parser.h"
#include "adapters/providers/custom/receiver.h"
#include "adapters/providers/icloud/client.h"
#include "adapters/providers/imap/receiver.h"
#include "adapters/providers/pop3/receiver.h"
#include "adapters/providers/smtp/sender.h"
#include "adapters/storage/location/environment.h"
#include "adapters/storage/location/errors.h"
#include "adapters/storage/preferences/sync_settings.h"
#include "app/icloud_sessions.h"
#include "app/microsoft_browser.h"
#include "app/relay_mailboxes.h"
#include "app/relay_wiring.h"
#include "app/reply_source.h"
#include "app/restart.h"
#include "app/storage_paths.h"
#include "app/unbuilt_specs.h"
#include "bridge/events.h"
#include "modules/relay/account_repository.h"
#include "modules/relay/send_router.h"
#include "platform/process.h"

namespace quorvel::app {

namespace {

using std::chrono::minutes;
using std::chrono::seconds;

constexpr auto kDatabaseDeadline = seconds(30);
constexpr auto kMoveDeadline = minutes(30);
constexpr auto kTaskShutdownBound = seconds(10);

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
      outgoing_(tasks_, editorOpen_),
      files_(tasks_),
      microsoft_(tasks_),
      synchronization_(tasks_.context()),
      storage_(tasks_.context()),
      assistant_(tasks_.context()),
      icloud_(tasks_.context()),
      quorvel_(tasks_.context()) {
  // The application's token is the task group's: shutdown cancels both at once,
  // and every bound call's deadline derives from it.
  app_ = tasks_.context();
  mailbox_.Register(table_);
  accountManager_.Register(table_);
  outgoing_.Register(table_);
  files_.Register(table_);
  microsoft_.Register(table_);
  synchronization_.Register(table_);
  storage_.Register(table_);
  assistant_.Register(table_);
  icloud_.Register(table_);
  quorvel_.Register(table_);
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
  if (!shutDown_ && RunStep(kLocationLine, [&] { return OpenStorage(c); }) &&
      RunStep(kDatabaseLine, [&] { return OpenDatabase(c); }) &&
      RunStep({}, [&] { return BuildMailbox(c); }) && mode_ != Mode::Preview &&
      RunStep({}, [&] { return BuildStorage(c, desktop); }) &&
      RunStep({}, [&] { return BuildAssistant(c); }) &&
      RunStep({}, [&] { return BuildAccounts(c); }) &&
      RunStep({}, [&] { return BuildICloud(c); }) &&
      RunStep(kRecoveryLine, [&] { return RecoverSends(c); }) &&
      RunStep({}, [&] { return BuildOutgoing(c); })) {
    StartStorageLoop(c);
  }
  OpenGates(c, desktop);
  // The search and count structures are built after the gates open, outside
  // the database deadline, and then kept up with new mail.
  if (c.store) {
    tasks_.Go([store = c.store](const Context& ctx) { (void)store->MaintainIndexes(ctx); });
  }
}

bool Application::RunStep(std::string_view failureLine, const std::function<bool()>& step) {
  // Nothing a step throws may end the process or keep the gates shut: the
  // objects it would have built answer their unavailable error instead.
  try {
    return step();
  } catch (...) {
    if (!failureLine.empty()) Fail(failureLine);
    return false;
  }
}

bool Application::OpenStorage(Composition& c) {
  auto paths = StoragePathsFor(mode_);
  if (!paths) {
    Fail(kNoAppDataLine);
    return false;
  }
  auto manager = location::Manager::Open(paths->managerRoot, options_.fileSystem);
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
  c.dataDirectory = mode_ == Mode::Preview ? paths->previewData : location_->Directory();
  return true;
}

bool Application::OpenDatabase(Composition& c) {
  // Shutdown has begun (a signal during a long move): stop here, without
  // writing a failure that did not happen.
  if (app_.Done()) return false;
  auto fs =
      options_.fileSystem ? options_.fileSystem : std::make_shared<location::SystemFileSystem>();
  if (!fs->CreateDirectories(c.dataDirectory, 0700)) {
    Fail(kDatabaseLine);
    return false;
  }
  std::tie(c.deadline, c.releaseDeadline) = WithTimeout(app_, kDatabaseDeadline);
  auto store = sqlite::Store::Open(c.deadline,
                                   location::JoinPath(c.dataDirectory, location::kDatabaseFileName),
                                   seed_, options_.database);
  if (!store) {
    Fail(kDatabaseLine);
    return false;
  }
  c.store = *store;
  store_ = c.store;
  return true;
}

// The image loader over the store with its own HTTP client, then the mailbox
// service over the store.
bool Application::BuildMailbox(Composition& c) {
  auto client = std::make_shared<const http::Client>(images::ClientOptions());
  c.images = std::make_shared<images::Loader>(
      c.store, std::move(client),
      options_.imageNetwork ? options_.imageNetwork : images::SystemNetwork());
  c.mailbox = std::make_shared<mail::Service>(c.store);
  // Preview mode ends here: only the mailbox exists. The services of normal
  // mode are built after this point, each in its own step.
  return true;
}

// The storage service over the store and the location manager; every
// cleaning tells the page through "storage:cache-cleared".
bool Application::BuildStorage(Composition& c, shell::Desktop* desktop) {
  c.storage = std::make_shared<storage::Service>(
      c.store, std::make_shared<location::Environment>(location_), [desktop] {
        if (desktop) desktop->Emit(bridge::kStorageCacheClearedEvent, "null");
      });
  return true;
}

// The assistant over the store, the AI key vault (current and legacy
// prefixes) and the chat-completion client with its own HTTP clients.
bool Application::BuildAssistant(Composition& c) {
  auto vaults = credentials::OpenVaults(c.dataDirectory);
  auto client = std::make_shared<ai::Client>();
  auto config = std::make_shared<assistant::Service>(c.store, vaults.assistantKey, client);
  c.analyst = std::make_shared<assistant::Analyst>(config, c.store, client);
  c.assistantConfig = std::move(config);
  return true;
}

void Application::StartStorageLoop(Composition& c) {
  if (!c.storage) return;
  tasks_.Go([storage = c.storage](const Context& ctx) { storage->Run(ctx); });
}

// The receiving side: the custom-server composite over the IMAP and POP3
// receivers (with the SMTP sender for a custom account's check), the account
// service over the store and the account vault, the sync manager on the
// application's tasks, the sync scheduler with sync-settings.json in the data
// directory (its loop started now), the relay service, which the account
// service tells of every disconnected account, with its mailbox side serving
// relay accounts, and the mailbox service again with the account service as
// its read-state updater, listing relay accounts with their connection.
bool Application::BuildAccounts(Composition& c) {
  auto vaults = credentials::OpenVaults(c.dataDirectory);
  auto tokens = std::make_shared<const microsoft::TokenClient>(options_.microsoft);
  auto tokenVault = std::make_shared<microsoft::TokenVault>(app_, vaults.microsoftTokens,
                                                            vaults.passwords, tokens);
  auto receiver = std::make_shared<custom::Receiver>(
      std::make_shared<imap::Receiver>(options_.imapDial ? options_.imapDial : imap::dialTLS),
      std::make_shared<pop3::Receiver>(c.store),
      std::make_shared<smtp::Sender>(smtp::Hosts{}, std::make_shared<mime::AddressListParser>()));
  auto accounts =
      std::make_shared<accounts::Service>(c.store, vaults.AccountVault(tokenVault), receiver);
  auto receiving = std::make_shared<accounts::Receiving>(accounts);
  auto sync = std::make_shared<synchronization::SyncManager>(
      tasks_, [receiving](const Context& ctx, std::string_view id, const auto& onIncoming) {
        return receiving->Receive(ctx, id, onIncoming);
      });
  auto scheduler = std::make_shared<synchronization::Scheduler>(
      app_, sync, c.store,
      std::make_shared<preferences::Sync>(c.dataDirectory, options_.fileSystem));
  c.relay = BuildRelay(vaults.relaySession, c.store, accounts);
  accounts->AttachRemote(c.relay);
  c.mailboxes = BuildMailboxes(c.relay, c.store);
  accounts->AttachRemoteMail(c.mailboxes);
  auto origins = [relay = c.relay](const Context& ctx, std::string_view connection) {
    return relay->localOrigin(ctx, connection);
  };
  auto mailbox = std::make_shared<mail::Service>(
      std::make_shared<relay::AccountRepository>(c.store, c.store, std::move(origins)), receiving);
  c.accounts = std::move(accounts);
  c.microsoftTokens = std::move(tokens);
  c.tokenVault = std::move(tokenVault);
  c.receiving = std::move(receiving);
  c.fileReceiver = receiver;
  c.sync = std::move(sync);
  c.scheduler = scheduler;
  c.mailbox = std::move(mailbox);
  tasks_.Go([scheduler](const Context&) { scheduler->Run(); });
  return true;
}

// The iCloud alias service with its own HTTP client (20 s a request, no
// redirects followed) and the protected "icloud-privacy" folder; the account
// service forgets an iCloud account's session when it is disconnected, then
// tells the relay service; relay imports hand their iCloud sessions to it.
bool Application::BuildICloud(Composition& c) {
  auto vaults = credentials::OpenVaults(c.dataDirectory);
  auto options = icloud::ClientOptions();
  options.connectTo = options_.icloudConnectTo;
  auto addresses = std::make_shared<mime::AddressListParser>();
  auto remote = std::make_shared<icloud::Client>(std::make_shared<const http::Client>(options),
                                                 addresses, icloud::Hosts{});
  auto service = std::make_shared<icloud::Service>(
      c.store, std::make_shared<ICloudSessionStore>(vaults.icloudSessions), std::move(remote),
      std::move(addresses));
  c.accounts->AttachRemote(std::make_shared<ICloudDisconnect>(service, c.relay));
  c.relay->AttachICloud(std::make_shared<RelayICloudSessions>(service));
  c.icloud = std::move(service);
  return true;
}

// The outgoing service over the store, a fresh account vault, the send
// router (relay accounts through the relay, the others through the SMTP
// sender with the preset hosts), the account service as its reply source and
// the MIME adapter's address parser; then the attachment service over the
// store, another fresh vault, the custom-server composite and the relay.
bool Application::BuildOutgoing(Composition& c) {
  auto vaults = credentials::OpenVaults(c.dataDirectory);
  auto addresses = std::make_shared<mime::AddressListParser>();
  auto outgoing = std::make_shared<outgoing::Service>(
      c.store, vaults.AccountVault(c.tokenVault),
      std::make_shared<relay::SendRouter>(
          std::make_shared<smtp::Sender>(smtp::Hosts{}, addresses,
                                         options_.smtpDial ? options_.smtpDial : smtp::dialServer),
          c.mailboxes),
      std::make_shared<AccountReplySource>(c.accounts), addresses);
  auto fileVaults = credentials::OpenVaults(c.dataDirectory);
  auto files = std::make_shared<attachments::Service>(
      c.store, fileVaults.AccountVault(c.tokenVault), c.fileReceiver, c.mailboxes);
  c.outgoing = std::move(outgoing);
  c.attachments = std::move(files);
  return true;
}

// A draft still "sending" was interrupted by the end of the program: whether
// the server took it cannot be known, so it becomes "uncertain" before any
// send can start.
bool Application::RecoverSends(Composition& c) {
  if (Error err = c.store->RecoverOutgoing(c.deadline)) {
    Fail(kRecoveryLine);
    return false;
  }
  return true;
}

void Application::OpenGates(Composition& c, shell::Desktop* desktop) {
  c.releaseDeadline();
  if (desktop && !c.dataDirectory.empty()) desktop->UseDataDirectory(c.dataDirectory);
  for (std::string_view name : kGateOrder) {
    if (name == "Assistant") {
      assistant_.Ready(c.assistantConfig
                           ? std::make_shared<bridge::AssistantServices>(
                                 bridge::AssistantServices{c.assistantConfig, c.analyst, desktop})
                           : nullptr);
    }
    if (name == "Mailbox") {
      mailbox_.Ready(c.mailbox, c.images);
      continue;
    }
    if (name == "Outgoing") outgoing_.Ready(c.outgoing);
    if (name == "Files") {
      files_.Ready(
          c.attachments
              ? std::make_shared<bridge::FilesServices>(bridge::FilesServices{
                    c.attachments, c.store, c.outgoing,
                    location::JoinPath(c.dataDirectory, location::kTemporaryFolder), desktop})
              : nullptr);
    }
    if (name == "Synchronization") synchronization_.Ready(c.scheduler);
    if (name == "Quorvel") quorvel_.Ready(c.relay);
    if (name == "Microsoft") {
      microsoft_.Ready(
          c.accounts
              ? std::make_shared<bridge::MicrosoftServices>(bridge::MicrosoftServices{
                    c.accounts, c.microsoftTokens, BrowserOpener(desktop, options_.microsoft)})
              : nullptr);
    }
    if (name == "Storage") {
      std::function<Result<void>()> restart;
      if (desktop) restart = [this, desktop] { return Restart(*desktop); };
      storage_.Ready(c.storage ? std::make_shared<bridge::StorageServices>(bridge::StorageServices{
                                     c.storage, desktop, std::move(restart)})
                               : nullptr);
    }
    if (name == "ICloudPrivacy") icloud_.Ready(c.icloud);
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
    if (store_ && store_->Close()) Fail(kCloseDatabaseLine);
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
