// The composition root: decides the mode, creates the ten bound objects with
// shut gates, and on start-up finds and locks the data directory, opens the
// database, builds the services in their fixed order and hands each bound
// object its service; it also closes, shuts down and restarts the program.
//
// Filling a start-up step: give Composition a member for the new service,
// build it in the step's function in application.cpp (write its failure line
// with Fail and return false to stop start-up; assign to Composition only once
// everything of the step is built), run it through RunStep, and hand it to its
// bound object in OpenGates. A service that is not built leaves its object
// answering its unavailable error.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "adapters/images/network.h"
#include "adapters/providers/imap/receiver.h"
#include "adapters/providers/microsoft/config.h"
#include "adapters/providers/microsoft/vault.h"
#include "adapters/providers/smtp/sender.h"
#include "adapters/storage/location/manager.h"
#include "adapters/storage/sqlite/store.h"
#include "app/mode.h"
#include "app/unbuilt_object.h"
#include "bridge/account_manager.h"
#include "bridge/assistant.h"
#include "bridge/dispatch.h"
#include "bridge/files.h"
#include "bridge/icloud_privacy.h"
#include "bridge/mailbox.h"
#include "bridge/microsoft.h"
#include "bridge/outgoing.h"
#include "bridge/quorvel.h"
#include "bridge/storage.h"
#include "bridge/synchronization.h"
#include "core/context.h"
#include "core/sync.h"
#include "modules/accounts/receive.h"
#include "modules/mail/service.h"
#include "modules/outgoing/service.h"
#include "modules/relay/remote.h"
#include "modules/storage/service.h"
#include "shell/desktop.h"

namespace quorvel::app {

// Start-up failure lines, in the order of the steps that write them.
inline constexpr std::string_view kNoAppDataLine = "无法读取应用数据目录，邮件存储不可用。";
inline constexpr std::string_view kLocationLine =
    "无法打开数据位置，请检查存储设置或关闭其他 Quorvel 实例。";
inline constexpr std::string_view kDatabaseLine =
    "无法打开本地邮件数据库，请检查数据目录权限后重启。";
inline constexpr std::string_view kRecoveryLine = "无法恢复发送记录，发送功能暂不可用。";
inline constexpr std::string_view kCloseDatabaseLine = "关闭本地邮件数据库时发生错误。";

struct ApplicationOptions {
  // The embedded demo data; kept only in preview mode.
  std::string seed;
  // QUORVEL_MODE as the process found it (null when unset).
  const char* modeVariable = nullptr;
  // Where start-up failure lines go (standard error unless a test listens).
  std::function<void(std::string_view line)> errorOutput;
  // Environment for a restarted process (the serve options of this one).
  std::vector<std::pair<std::string, std::string>> restartEnvironment;
  // How the location manager reaches the disk (the real file system when null).
  std::shared_ptr<location::FileSystem> fileSystem;
  // How the database is opened and closed.
  sqlite::OpenOptions database;
  // How the image loader resolves and connects (the system's network when
  // null; only test builds put a loopback image server behind it).
  std::shared_ptr<images::Network> imageNetwork;
  // libcurl connect-to entries for the iCloud client; only test builds fill
  // them, to reach a loopback iCloud service under the pinned host names.
  std::vector<std::string> icloudConnectTo;
  // Microsoft sign-in: the identity platform, the built-in client and scopes.
  microsoft::Config microsoft;
  // How the IMAP and SMTP hosts are reached (the system's network when
  // empty; only test builds route them to loopback peers).
  imap::Dial imapDial;
  smtp::Dial smtpDial;
};

// What start-up has built so far; absent members were not built.
struct Composition {
  std::string dataDirectory;
  // The 30 seconds of the database steps (opening, recovering sends), from
  // the moment the database is opened until the gates open.
  Context deadline;
  CancelFunc releaseDeadline;
  std::shared_ptr<sqlite::Store> store;
  std::shared_ptr<mail::Service> mailbox;
  std::shared_ptr<mail::ImageLoader> images;
  std::shared_ptr<accounts::Service> accounts;
  // The token requests of Microsoft sign-in, and the token vault over the
  // password vault that every account service shares (one mutex per vault).
  std::shared_ptr<const microsoft::TokenClient> microsoftTokens;
  std::shared_ptr<microsoft::TokenVault> tokenVault;
  std::shared_ptr<accounts::Receiving> receiving;
  std::shared_ptr<synchronization::SyncManager> sync;
  std::shared_ptr<synchronization::Scheduler> scheduler;
  std::shared_ptr<outgoing::Service> outgoing;
  // The custom-server composite, which also lists and fetches attachments.
  std::shared_ptr<attachments::Receiver> fileReceiver;
  std::shared_ptr<attachments::Service> attachments;
  std::shared_ptr<storage::Service> storage;
  std::shared_ptr<assistant::Service> assistantConfig;
  std::shared_ptr<assistant::Analyst> analyst;
  std::shared_ptr<icloud::Service> icloud;
  std::shared_ptr<relay::Service> relay;
  std::shared_ptr<relay::Mailboxes> mailboxes;
};

class Application {
 public:
  explicit Application(ApplicationOptions options);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  Mode mode() const { return mode_; }
  const bridge::DispatchTable& table() const { return table_; }
  const Context& context() const { return app_; }

  // The shell's start-up hook: runs to its end on the calling thread (never
  // the toolkit's main thread), then every gate is open.
  void Startup(shell::Desktop* desktop);
  // True keeps the window open: the composer is open, so the page is asked
  // (event "outgoing:close") to finish it first.
  bool BeforeClose(shell::Desktop& desktop);
  // The page was reloaded or its process died: no composer is open any more.
  void PageReset() { editorOpen_.store(false); }
  // Cancels the application's token; the first call also waits for a running
  // start-up, the background tasks, closes the database and releases the lock.
  void Shutdown();
  // Starts the program anew (after a planned move) and asks the shell to
  // quit. Refused while the composer is open.
  Result<void> Restart(shell::Desktop& desktop);

  bool ComposerOpen() const { return editorOpen_.load(); }
  // The location manager's notice (a message of the last move), if any.
  std::string Notice() const;

 private:
  void Fail(std::string_view line);
  // Runs one start-up step; an exception escaping it is the step's failure,
  // written as `failureLine` (empty for the steps that have no message).
  bool RunStep(std::string_view failureLine, const std::function<bool()>& step);
  bool OpenStorage(Composition& c);
  bool OpenDatabase(Composition& c);
  bool BuildMailbox(Composition& c);
  bool BuildStorage(Composition& c, shell::Desktop* desktop);
  bool BuildAssistant(Composition& c);
  bool BuildAccounts(Composition& c);
  bool BuildICloud(Composition& c);
  bool RecoverSends(Composition& c);
  bool BuildOutgoing(Composition& c);
  void StartStorageLoop(Composition& c);
  void OpenGates(Composition& c, shell::Desktop* desktop);

  ApplicationOptions options_;
  const Mode mode_;
  std::string seed_;
  Context app_;
  CancelFunc cancelApp_;
  TaskGroup tasks_;

  std::atomic<bool> editorOpen_{false};
  bridge::Mailbox mailbox_;
  bridge::AccountManager accountManager_;
  bridge::Outgoing outgoing_;
  bridge::Files files_;
  bridge::Microsoft microsoft_;
  bridge::Synchronization synchronization_;
  bridge::Storage storage_;
  bridge::Assistant assistant_;
  bridge::ICloudPrivacy icloud_;
  bridge::Quorvel quorvel_;
  std::vector<std::unique_ptr<UnbuiltObject>> unbuilt_;
  bridge::DispatchTable table_;

  mutable std::mutex mu_;  // held by start-up and shutdown
  bool shutDown_ = false;
  std::shared_ptr<location::Manager> location_;
  std::shared_ptr<sqlite::Store> store_;
  Once closeOnce_;
};

}  // namespace quorvel::app
