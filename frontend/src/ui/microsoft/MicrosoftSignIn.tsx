// The Microsoft entry of the account wizard: address and optional name, then
// the browser sign-in with its status (read every 500 ms), "重新打开浏览器"
// while waiting and "取消登录". Over the HTTP bridge the back end cannot open
// a browser: the link arrives as "shell:open-url" and is shown to open here.
import { type ComponentType, useEffect, useRef, useState } from 'react';
import type { AccountManagerApi } from '../../bridge/accountManager';
import type { EventHub } from '../../bridge/events';
import type { MicrosoftApi, MicrosoftStatus } from '../../bridge/microsoft';
import type { SynchronizationApi } from '../../bridge/synchronization';
import type { Account } from '../../mail/types';
import { startFirstSync } from '../accounts/connect';
import type { WizardEntryProps } from '../accounts/slots';
import { useI18n } from '../i18n';
import {
  authorizationLink, checkForm, kConnectedText, kNotFinishedText, kSavedText, type MicrosoftForm, SignInJob, stageText,
} from './signIn';

export interface MicrosoftDeps {
  microsoft: MicrosoftApi;
  manager: AccountManagerApi;
  sync: SynchronizationApi | null;
  events: Pick<EventHub, 'on'>;
}

export interface MicrosoftSignInProps extends MicrosoftDeps {
  /** A new account was saved, with the text that reports it. */
  onConnected: (account: Account, message: string) => void;
  /** Back to the list of services ("选择其他邮箱服务"), while nothing runs. */
  onBack: () => void;
}

/** The wizard's Microsoft entry over these objects. */
export function microsoftEntry(deps: MicrosoftDeps): ComponentType<WizardEntryProps> {
  return function MicrosoftEntry(props: WizardEntryProps) {
    return <MicrosoftSignIn {...deps} {...props} />;
  };
}

export function MicrosoftSignIn({ microsoft, manager, sync, events, onConnected, onBack }: MicrosoftSignInProps) {
  const { t } = useI18n();
  const [form, setForm] = useState<MicrosoftForm>({ email: '', name: '' });
  const [status, setStatus] = useState<MicrosoftStatus | null>(null);
  const [error, setError] = useState('');
  const [link, setLink] = useState('');
  const job = useRef<SignInJob | null>(null);
  const done = useRef({ onConnected, manager, sync });
  done.current = { onConnected, manager, sync };

  useEffect(() => events.on('shell:open-url', (payload) => {
    const url = authorizationLink(payload);
    if (url && job.current && !job.current.isClosed) setLink(url);
  }), [events]);

  // Closing the dialog cancels a sign-in that still runs.
  useEffect(() => () => job.current?.close(), []);

  const finished = async (ended: MicrosoftStatus, current: SignInJob) => {
    if (!ended.account) {
      setError(ended.error?.message || kNotFinishedText);
      return;
    }
    const { manager: accounts, sync: scheduler } = done.current;
    const started = await startFirstSync(ended.account, scheduler, accounts);
    if (current.isClosed) return;
    done.current.onConnected(ended.account, started ? kConnectedText : kSavedText);
  };

  const start = () => {
    const checked = checkForm(form);
    if (!checked.ok) return setError(checked.message);
    setError('');
    setLink('');
    job.current?.close();
    const current: SignInJob = new SignInJob(microsoft, {
      onStatus: (next) => {
        setStatus(next);
        if (!next.running) void finished(next, current);
      },
      onError: (message) => {
        setStatus(null);
        setError(message);
      },
    });
    job.current = current;
    void current.start(checked.email, checked.name);
  };

  const running = status?.running === true;
  return (
    <div className="microsoft-sign-in wizard-form">
      <button type="button" className="link-button" disabled={running} onClick={onBack}>
        {t('选择其他邮箱服务')}
      </button>
      <label className="wizard-field">
        <span>{t('邮箱地址')}</span>
        <input name="email" value={form.email} maxLength={254} autoComplete="off" spellCheck={false} disabled={running}
          onChange={(event) => { setForm({ ...form, email: event.target.value }); setError(''); }} />
      </label>
      <label className="wizard-field">
        <span>{t('显示名称（可选）')}</span>
        <input name="name" value={form.name} maxLength={40} autoComplete="off" spellCheck={false} disabled={running}
          onChange={(event) => setForm({ ...form, name: event.target.value })} />
      </label>
      {running && (
        <div className="microsoft-status" role="status" data-stage={status?.stage}>
          <p>{t(stageText(status))}</p>
          {status?.stage === 'waiting' && link && (
            <p>
              <a className="microsoft-link" href={link} target="_blank" rel="noopener noreferrer">{t('在浏览器中打开 Microsoft 登录页')}</a>
            </p>
          )}
        </div>
      )}
      {error && <p className="wizard-error" role="alert">{t(error)}</p>}
      <footer className="dialog-footer">
        <span className="composer-status" />
        {running ? (
          <>
            {status?.stage === 'waiting' && (
              <button type="button" className="secondary-button"
                onClick={() => void job.current?.openBrowser().catch(() => undefined)}>
                {t('重新打开浏览器')}
              </button>
            )}
            <button type="button" className="secondary-button" onClick={() => job.current?.cancel()}>
              {t('取消登录')}
            </button>
          </>
        ) : (
          <button type="button" className="primary-button" onClick={start}>
            {t('使用浏览器登录')}
          </button>
        )}
      </footer>
    </div>
  );
}
