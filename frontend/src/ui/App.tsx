// The page: settles the mode at start, applies the stored preferences and
// lays out the reading workspace under the window's own title bar.
import { type ReactElement, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { type AccountManagerApi, bridgedAccountManager } from '../bridge/accountManager';
import { bridgedMicrosoft, type MicrosoftApi } from '../bridge/microsoft';
import { type AssistantApi, bridgedAssistant } from '../bridge/assistant';
import { connection, events } from '../bridge/boot';
import { bridgedFiles, type FilesApi } from '../bridge/files';
import { type MailboxApi, type ShellApi, windowShell } from '../bridge/objects';
import { bridgedOutgoing, type OutgoingApi } from '../bridge/outgoing';
import { kPreviewSaved, kPreviewSent } from '../bridge/previewOutgoing';
import { bridgedStorage, type StorageApi } from '../bridge/storage';
import { bridgedSyncSettings, bridgedSynchronization, type SyncMonitorApi, type SyncSettingsApi } from '../bridge/synchronization';
import type { LoadResult } from '../mail/listing';
import type { Account } from '../mail/types';
import { type Mode, settledMode, type Startup, type Tracked, watchMode } from '../mail/startup';
import { messageRef } from '../mail/types';
import { type Preferences, readPreferences, savePreferences } from '../prefs';
import { ImageCache } from '../reader/imageLoader';
import { I18nContext, makeI18n } from './i18n';
import { MessageList } from './MessageList';
import { Notice } from './Notice';
import { preloadMailFrame, Reader } from './Reader';
import { Sidebar } from './Sidebar';
import { Composer } from './composer/Composer';
import { useComposer } from './composer/useComposer';
import { TitleBar } from './TitleBar';
import { Toasts, useToasts } from './Toasts';
import { ToolRail } from './ToolRail';
import { ToolPanel } from './tools/ToolPanel';
import { type ToolName, useTools } from './tools/useTools';
import { useAttachments } from './attachments/useAttachments';
import { useContentCompletion } from './useContentCompletion';
import { FilePickDialog } from './dialogs/FilePickDialog';
import { FolderDialog } from './dialogs/FolderDialog';
import { useHttpDialogs } from './dialogs/useHttpDialogs';
import { AccountWizard, type AccountWizardProps } from './accounts/AccountWizard';
import { useFirstSync } from './accounts/useFirstSync';
import { accountDialogs } from './accounts/slots';
import './icloud/register';
import './relay/register';
import type { SessionSettings } from './settings/GeneralSection';
import { Settings } from './settings/Settings';
import { microsoftEntry } from './microsoft/MicrosoftSignIn';
import { AssistantPanel } from './assistant/AssistantPanel';
import { useAssistant } from './assistant/useAssistant';
import { syncLine } from './sync/syncLine';
import { useSync } from './sync/useSync';
import { type Notify, useWorkspace } from './useWorkspace';

const kBrowserPreviewNotice = '请在桌面客户端中连接真实邮箱，浏览器仅供界面预览。';
const kLocalPreviewNotice = '预览模式使用演示数据，此功能不会连接真实邮箱。';
const kWindowControlNotice = '窗口控制请在桌面客户端中体验';

/**
 * The mode: known at once in the browser preview or when the start-up load's
 * Accounts has already answered; otherwise asked for behind the start-up notice
 * until the back end answers (start-up may still be opening the database).
 */
function useStartup(mailbox: MailboxApi | null, startup: Startup | null) {
  const [decided, setDecided] = useState<{ mode: Mode | null; fromStartup: boolean }>(() => {
    if (!startup) return { mode: mailbox ? 'browser-preview' : null, fromStartup: false };
    const mode = settledMode(startup);
    return { mode, fromStartup: mode !== null };
  });
  const [error, setError] = useState('');
  const [fatal, setFatal] = useState(false);
  const [attempt, setAttempt] = useState(0);
  const decidedMode = decided.mode;

  useEffect(() => {
    if (!startup || !mailbox || decidedMode !== null) return;
    // Only the first attempt may take the start-up load's answer; a retry asks anew.
    return watchMode(attempt === 0 ? startup.accounts.promise : null, mailbox, {
      mode: (mode, fromStartup) => setDecided({ mode, fromStartup }),
      failed: (text, isFatal) => {
        setError(text);
        setFatal(isFatal);
      },
    });
  }, [mailbox, startup, attempt, decidedMode]);

  const retry = useCallback(() => {
    setFatal(false);
    setError('');
    setAttempt((n) => n + 1);
  }, []);

  return { mode: decided.mode, fromStartup: decided.fromStartup, error, fatal, retry };
}

/** Whether an address points at the server that serves this page. */
function servingHost(address: string): boolean {
  try {
    const url = new URL(address);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
    const port = url.port || (url.protocol === 'https:' ? '443' : '80');
    const ownPort = window.location.port || (window.location.protocol === 'https:' ? '443' : '80');
    const loopback = ['127.0.0.1', 'localhost', '[::1]', window.location.hostname].includes(url.hostname);
    return loopback && port === ownPort;
  } catch {
    return true;
  }
}

export interface AppProps {
  /** The bridged mailbox, or the in-memory one of the browser preview; null without either. */
  mailbox: MailboxApi | null;
  /** The first load issued at page load over the bridge; null in the browser preview. */
  startup: Startup | null;
  /** The browser preview's in-memory composer; null elsewhere. */
  previewOutgoing?: OutgoingApi | null;
}

export function App({ mailbox, startup: firstLoad, previewOutgoing = null }: AppProps) {
  const [prefs, setPrefs] = useState<Preferences>(() => readPreferences());
  const i18n = useMemo(() => makeI18n(prefs.language), [prefs.language]);
  const shell = useMemo(() => (connection.kind === 'window' ? windowShell(connection.transport) : null), []);
  const { toasts, notify } = useToasts();
  const startup = useStartup(mailbox, firstLoad);

  useEffect(() => {
    savePreferences(prefs);
  }, [prefs]);

  useEffect(() => {
    document.documentElement.lang = prefs.language === 'en' ? 'en' : 'zh-CN';
  }, [prefs.language]);

  useEffect(() => {
    document.documentElement.dataset.theme = prefs.theme;
    shell?.SetTheme(prefs.theme);
  }, [prefs.theme, shell]);

  const titleBar = (extra: Partial<Parameters<typeof TitleBar>[0]> = {}) => (
    <TitleBar
      shell={shell}
      showWindowControls={connection.kind !== 'http'}
      onWindowControlUnavailable={() => notify(kWindowControlNotice)}
      theme={prefs.theme}
      onToggleTheme={() => setPrefs((p) => ({ ...p, theme: p.theme === 'dark' ? 'light' : 'dark' }))}
      onToggleLanguage={() => setPrefs((p) => ({ ...p, language: p.language === 'en' ? 'zh-CN' : 'en' }))}
      onSettings={() => undefined}
      settingsDisabled
      badge=""
      {...extra}
    />
  );

  let body;
  if (connection.kind === 'token-missing' || !mailbox) {
    body = (
      <>
        {titleBar()}
        <Notice title={i18n.t('缺少访问令牌')}>
          <p>{i18n.t('请使用程序启动时输出的完整地址（包含 #token=）重新打开此页面。')}</p>
        </Notice>
      </>
    );
  } else if (startup.mode === null) {
    body = (
      <>
        {titleBar()}
        {startup.fatal ? (
          <Notice title={i18n.t('本地邮件暂时无法打开')}>
            <p>{i18n.t(startup.error)}</p>
            <button type="button" className="primary-button" onClick={startup.retry}>
              {i18n.t('重试')}
            </button>
          </Notice>
        ) : (
          <Notice title={i18n.t('正在打开本地邮件…')} busy>
            {startup.error && <p>{i18n.t(startup.error)}</p>}
          </Notice>
        )}
      </>
    );
  } else {
    body = (
      <Workspace
        mode={startup.mode}
        mailbox={mailbox}
        initial={startup.fromStartup ? firstLoad?.load : undefined}
        shell={shell}
        previewOutgoing={previewOutgoing}
        prefs={prefs}
        setPrefs={setPrefs}
        notify={notify}
        titleBar={titleBar}
      />
    );
  }

  return (
    <I18nContext.Provider value={i18n}>
      <div className="app">
        {body}
        <Toasts toasts={toasts} />
      </div>
    </I18nContext.Provider>
  );
}

interface WorkspaceProps {
  mode: Mode;
  mailbox: MailboxApi;
  /** The start-up load of the initial scope, shown instead of loading it again. */
  initial?: Tracked<LoadResult>;
  shell: ShellApi | null;
  previewOutgoing: OutgoingApi | null;
  prefs: Preferences;
  setPrefs: (update: (p: Preferences) => Preferences) => void;
  notify: Notify;
  titleBar: (extra: Partial<Parameters<typeof TitleBar>[0]>) => ReactElement;
}


/** The objects only "local-mail" talks to; the browser preview writes into its demo data instead. */
interface LocalObjects {
  outgoing: OutgoingApi | null;
  files: FilesApi | null;
  accountManager: AccountManagerApi | null;
  assistant: AssistantApi | null;
  synchronization: SyncMonitorApi | null;
  syncSettings: SyncSettingsApi | null;
  storage: StorageApi | null;
  microsoft: MicrosoftApi | null;
}

function localObjects(mode: Mode, previewOutgoing: OutgoingApi | null): LocalObjects {
  const none = { files: null, accountManager: null, assistant: null, synchronization: null, syncSettings: null, storage: null, microsoft: null };
  if (mode === 'browser-preview') return { outgoing: previewOutgoing, ...none };
  if (mode !== 'local-mail' || (connection.kind !== 'window' && connection.kind !== 'http')) {
    return { outgoing: null, ...none };
  }
  const keepalive = connection.kind === 'http' ? connection.transport : undefined;
  return {
    outgoing: bridgedOutgoing(connection.transport, keepalive),
    files: bridgedFiles(connection.transport),
    accountManager: bridgedAccountManager(connection.transport),
    assistant: bridgedAssistant(connection.transport),
    synchronization: bridgedSynchronization(connection.transport),
    syncSettings: bridgedSyncSettings(connection.transport),
    storage: bridgedStorage(connection.transport),
    microsoft: bridgedMicrosoft(connection.transport),
  };
}

/** Whether a dialog holds the keyboard: the page's shortcuts wait while one is open. */
function dialogOpen(): boolean {
  return document.querySelector('[aria-modal="true"]') !== null;
}


function Workspace({ mode, mailbox, initial, shell, previewOutgoing, prefs, setPrefs, notify, titleBar }: WorkspaceProps) {
  // The general settings that last for this session only.
  const [session, setSession] = useState<SessionSettings>({ compactList: false, markReadOnOpen: true });
  const workspace = useWorkspace(mailbox, notify, session, initial);
  const searchRef = useRef<HTMLInputElement>(null);
  const imageCache = useMemo(() => new ImageCache(), []);
  const preview = mode !== 'local-mail';
  const objects = useMemo(() => localObjects(mode, previewOutgoing), [mode, previewOutgoing]);
  const wizardDialogs = useMemo(
    () => (objects.microsoft && objects.accountManager
      ? { ...accountDialogs, microsoft: microsoftEntry({ microsoft: objects.microsoft, manager: objects.accountManager, sync: objects.synchronization, events }) }
      : accountDialogs),
    [objects],
  );

  const featureNotice = useCallback(() => {
    notify(mode === 'browser-preview' ? kBrowserPreviewNotice : kLocalPreviewNotice);
  }, [mode, notify]);

  const { refresh } = workspace;
  const composer = useComposer({
    outgoing: objects.outgoing,
    files: objects.files,
    accounts: workspace.accounts,
    selectedAccount: workspace.scope.accountId,
    notify,
    refresh: () => void refresh(),
    events,
    quit: shell ? () => shell.Close() : null,
    texts: mode === 'browser-preview' ? { saved: kPreviewSaved, sent: kPreviewSent } : undefined,
  });
  const writable = objects.outgoing !== null;
  const completion = useContentCompletion(objects.accountManager, workspace.openContent, workspace.adoptContent);
  const sync = useSync({
    api: objects.synchronization,
    accounts: workspace.accounts,
    refresh: () => workspace.refresh(),
    notify,
  });
  const line = syncLine(sync.view, workspace.accounts, workspace.scope.accountId);
  const tools = useTools();
  const openKey = workspace.openContent ? { accountId: workspace.openContent.accountId, id: workspace.openContent.id } : null;
  const assistant = useAssistant(objects.assistant, tools.open === 'assistant', openKey, prefs.language, events);
  const dialogs = useHttpDialogs(mode === 'local-mail' && connection.kind === 'http' ? connection.transport : null, events, notify);
  const attachments = useAttachments(
    objects.files,
    workspace.openContent ? { accountId: workspace.openContent.accountId, id: workspace.openContent.id } : null,
    events,
    notify,
    (name) => void dialogs.saved(name),
  );
  const openMessage = workspace.openContent;
  const currentLink = openMessage ? { ref: messageRef(openMessage), subject: openMessage.subject } : null;
  const toggleTool = useCallback(
    (tool: ToolName) => {
      // The assistant talks to the back end: the preview modes say so instead.
      if (tool === 'assistant' && preview) featureNotice();
      else tools.toggle(tool);
    },
    [preview, featureNotice, tools],
  );

  const compose = useCallback(() => {
    if (writable) void composer.compose();
    else featureNotice();
  }, [writable, composer, featureNotice]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.isComposing || event.keyCode === 229 || dialogOpen()) return;
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      const key = event.key.toLowerCase();
      if (key === 'k') {
        event.preventDefault();
        searchRef.current?.focus();
        searchRef.current?.select();
      } else if (key === 'n') {
        event.preventDefault();
        compose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [compose]);

  const openLink = useCallback(
    (address: string) => {
      if (shell) {
        shell.OpenURL(address);
        return;
      }
      if (servingHost(address)) return;
      window.open(address, '_blank', 'noopener,noreferrer');
    },
    [shell],
  );

  const listShown = workspace.listPhase !== 'loading';
  useEffect(() => {
    if (!listShown) return;
    // After the first list has been painted, not before: the frame's code is not on the way to it.
    const timer = setTimeout(preloadMailFrame, 0);
    return () => clearTimeout(timer);
  }, [listShown]);

  // The wizard opens empty, or on a disconnected account's service to connect it again.
  const [wizard, setWizard] = useState<{ initial?: AccountWizardProps['initial'] } | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [imageRetry, setImageRetry] = useState(0);
  const [aliases, setAliases] = useState<Account | null>(null);
  const firstSync = useFirstSync(objects.accountManager, () => void refresh());
  const addAccount = useCallback(() => {
    if (objects.accountManager) setWizard({});
    else featureNotice();
  }, [objects.accountManager, featureNotice]);

  const badge = mode === 'browser-preview' ? '浏览器预览' : mode === 'local-preview' ? '预览模式' : '';

  return (
    <>
      {titleBar({
        query: workspace.scope.query,
        onQuery: (query: string) => workspace.setScope({ query }),
        searchRef,
        badge,
        settingsDisabled: false,
        onSettings: () => setSettingsOpen(true),
      })}
      <div className={`workspace${session.compactList ? ' compact-list' : ''}${tools.open && !(tools.open === 'assistant' && preview) ? ' with-panel' : ''}`}>
        <Sidebar
          scope={workspace.scope}
          counts={workspace.counts}
          accounts={workspace.accounts}
          onScope={workspace.setScope}
          onCompose={compose}
          onAddAccount={addAccount}
          canAddAccount={objects.accountManager !== null}
          onSync={preview ? featureNotice : () => void sync.start(workspace.scope.accountId)}
          onCancelSync={() => void sync.cancel(workspace.scope.accountId)}
          syncRunning={line.running}
          syncUnavailable={preview || objects.synchronization ? undefined : '同步服务尚未就绪。'}
          syncNote={sync.view.scheduleError?.message}
          featuresDisabled={!preview}
          syncLine={preview ? { text: '演示数据，不会连接真实邮箱' } : line.line}
        />
        <MessageList
          workspace={workspace}
          accounts={workspace.accounts}
          onResumeDraft={writable ? (m) => void composer.openDraft({ accountId: m.accountId, id: m.id }) : undefined}
        />
        <Reader
          workspace={workspace}
          accounts={workspace.accounts}
          mailbox={mailbox}
          remoteImages={prefs.remoteImages}
          imageRetry={imageRetry}
          imageCache={imageCache}
          onReply={(m) => (writable ? void composer.reply(m) : featureNotice())}
          preparing={composer.preparing}
          onForward={(m) => (writable ? void composer.forward(m) : featureNotice())}
          onResumeDraft={(m) => (writable ? void composer.openDraft({ accountId: m.accountId, id: m.id }) : featureNotice())}
          attachments={objects.files ? attachments : null}
          completion={completion}
          onFeatureUnavailable={featureNotice}
          onOpenLink={openLink}
          onToggleRemoteImages={() => setPrefs((p) => ({ ...p, remoteImages: !p.remoteImages }))}
        />
        {tools.open && tools.open !== 'assistant' && (
          <ToolPanel
            tools={tools}
            tool={tools.open}
            current={currentLink}
            loaded={workspace.list.items}
            onOpenMessage={workspace.open}
          />
        )}
        {tools.open === 'assistant' && !preview && (
          <AssistantPanel
            assistant={assistant}
            hasMessage={openMessage !== null}
            onInsertReply={(text) => openMessage && void composer.replyWith(openMessage, text)}
            onClose={() => tools.setOpen(null)}
          />
        )}
        <ToolRail open={tools.open} onToggle={toggleTool} unavailable={{}} />
      </div>
      {composer.view && (
        <Composer composer={composer} view={composer.view} accounts={workspace.accounts} canAttach={objects.files !== null} />
      )}
      <FilePickDialog dialogs={dialogs} />
      {settingsOpen && (
        <Settings
          previewNotice={preview ? (mode === 'browser-preview' ? kBrowserPreviewNotice : kLocalPreviewNotice) : null}
          onClose={() => setSettingsOpen(false)}
          general={{
            session,
            onSession: (patch) => setSession((s) => ({ ...s, ...patch })),
            prefs,
            onPrefs: (patch) => setPrefs((p) => ({ ...p, ...patch })),
            onRetryImages: openMessage && openMessage.htmlBody !== '' ? () => setImageRetry((n) => n + 1) : undefined,
          }}
          accounts={objects.accountManager && {
            accounts: workspace.accounts,
            manager: objects.accountManager,
            states: sync.view.states,
            onSync: (accountId) => void sync.start(accountId),
            onReconnect: (account) => setWizard({
              initial: { service: account.provider, email: account.email, serviceName: account.serviceName, protocol: account.receiveProtocol },
            }),
            refresh: () => workspace.refresh(),
            onManageAliases: accountDialogs.icloud ? setAliases : undefined,
          }}
          sync={objects.syncSettings}
          assistant={objects.assistant}
          storage={objects.storage}
        />
      )}
      {aliases && accountDialogs.icloud && (
        <accountDialogs.icloud account={aliases} onClose={() => setAliases(null)}
          onViewMail={(address) => {
            setAliases(null);
            setSettingsOpen(false);
            workspace.setScope({ accountId: aliases.id, folder: 'inbox', category: '', filter: 'all', query: `to:${address}` });
            void sync.start(aliases.id);
          }} />
      )}
      {wizard && objects.accountManager && (
        <AccountWizard
          manager={objects.accountManager}
          sync={objects.synchronization}
          notify={notify}
          initial={wizard.initial}
          onClose={() => setWizard(null)}
          dialogs={wizardDialogs}
          onConnected={(account) => {
            workspace.setScope({ accountId: account.id, folder: 'inbox', category: '', filter: 'all', query: '' });
            firstSync.watch(account.id);
          }}
        />
      )}
      <FolderDialog dialogs={dialogs} />
    </>
  );
}
