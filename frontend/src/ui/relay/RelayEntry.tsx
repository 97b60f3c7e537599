// The relay service's steps inside the account wizard: sign-in to an
// instance, the choice of its accounts, verification when the instance asks
// for the password and code again, and the results with a retry of the
// accounts not done. A connection from which nothing was imported is released
// when the steps go away.
import { type ComponentType, useEffect, useRef, useState } from 'react';
import { failureText } from '../../bridge/errors';
import type { Candidate, LoginRequest, QuorvelApi } from '../../bridge/quorvel';
import type { SynchronizationApi } from '../../bridge/synchronization';
import type { Account } from '../../mail/types';
import type { WizardEntryProps } from '../accounts/slots';
import { useI18n } from '../i18n';
import { checkLogin, kMaxCode, kMaxEmail, kMaxOrigin, kMaxPassword, type Outcome, runImport } from './relayImport';

type Step = 'login' | 'select' | 'verify' | 'importing' | 'results';

/** The wizard's relay entry over these objects. */
export function relayEntry(relay: QuorvelApi, sync: SynchronizationApi | null): ComponentType<WizardEntryProps> {
  return function RelayEntryFor(props: WizardEntryProps) {
    return <RelayEntry {...props} relay={relay} sync={sync} />;
  };
}

const key = (c: Candidate) => `${c.provider}\u0000${c.id}`;

export function RelayEntry({ relay, sync, onConnected, onBack }: WizardEntryProps & { relay: QuorvelApi; sync: SynchronizationApi | null }) {
  const { t } = useI18n();
  const [step, setStep] = useState<Step>('login');
  const [form, setForm] = useState<LoginRequest>({ origin: '', email: '', password: '', mfaCode: '' });
  const [candidates, setCandidates] = useState<Candidate[]>([]);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [pending, setPending] = useState<Candidate[]>([]);
  const [outcomes, setOutcomes] = useState<Outcome[]>([]);
  const [progress, setProgress] = useState({ done: 0, total: 0 });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const connection = useRef('');
  const secrets = useRef({ password: '', mfaCode: '' });
  const imported = useRef<Account[]>([]);
  const gone = useRef(false);

  const release = () => {
    if (connection.current) void relay.Release(connection.current).catch(() => undefined);
    connection.current = '';
  };
  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
      release();
      secrets.current = { password: '', mfaCode: '' };
    };
  }, []);

  const finish = async () => {
    const accounts = imported.current;
    if (accounts.length === 0) return onBack();
    let started = sync !== null;
    for (const account of accounts) {
      if (sync) started = (await sync.Start(account.id).then(() => true, () => false)) && started;
    }
    onConnected(accounts[0], started ? '账户已导入，正在同步最近的邮件。' : '账户已导入，可以在设置中重新启动同步。');
  };

  const login = async () => {
    const checked = checkLogin(form);
    if (!checked.ok) return setError(checked.message);
    setError('');
    setBusy(true);
    try {
      const catalog = await relay.Login(checked.request);
      if (gone.current) return void relay.Release(catalog.connectionId).catch(() => undefined);
      release();
      connection.current = catalog.connectionId;
      secrets.current = { password: checked.request.password, mfaCode: checked.request.mfaCode };
      setCandidates(catalog.accounts);
      setChosen(new Set(catalog.accounts.filter((c) => c.ready).map(key)));
      setStep('select');
    } catch (failure) {
      if (!gone.current) setError(failureText(failure, '登录失败，请重试。'));
    } finally {
      if (!gone.current) setBusy(false);
    }
  };

  const start = async (selected: Candidate[], earlier: Outcome[]) => {
    if (selected.length === 0) return setError('请至少选择一个账号。');
    setError('');
    setStep('importing');
    setProgress({ done: 0, total: selected.length });
    const run = await runImport(relay, connection.current, selected, secrets.current, (done) => {
      if (!gone.current) setProgress({ done, total: selected.length });
    });
    if (gone.current) return;
    for (const outcome of run.outcomes) if (outcome.account) imported.current.push(outcome.account);
    const all = [...earlier, ...run.outcomes];
    setOutcomes(all);
    if (run.verify.length > 0) {
      setPending(run.verify);
      setForm((f) => ({ ...f, password: '', mfaCode: '' }));
      setError('Quorvel 要求重新验证，请再次输入密码和验证码。');
      return setStep('verify');
    }
    setPending(run.outcomes.filter((o) => o.error).map((o) => o.candidate));
    setStep('results');
  };

  const verify = () => {
    if (!form.password || form.password.length > kMaxPassword) return setError('请填写 1–1024 个字符的密码。');
    if (form.mfaCode.trim().length > kMaxCode) return setError('验证码或恢复码不能超过 128 个字符。');
    secrets.current = { password: form.password, mfaCode: form.mfaCode.trim() };
    void start(pending, outcomes);
  };

  const field = (name: keyof LoginRequest, label: string, max: number, type = 'text') => (
    <label className="wizard-field">
      <span>{t(label)}</span>
      <input name={name} type={type} value={form[name]} maxLength={max} autoComplete="off" spellCheck={false}
        onChange={(event) => { setForm({ ...form, [name]: event.target.value }); setError(''); }} />
    </label>
  );

  const toggle = (c: Candidate) => {
    const next = new Set(chosen);
    if (next.has(key(c))) next.delete(key(c));
    else next.add(key(c));
    setChosen(next);
  };

  return (
    <div className="relay-entry" data-step={step}>
      {step === 'login' && (
        <form className="wizard-form" onSubmit={(event) => { event.preventDefault(); void login(); }}>
          <button type="button" className="link-button" disabled={busy} onClick={onBack}>{t('选择其他邮箱服务')}</button>
          {field('origin', '实例地址', kMaxOrigin)}
          {field('email', '登录邮箱', kMaxEmail)}
          {field('password', '密码', kMaxPassword, 'password')}
          {field('mfaCode', '二次验证码或恢复码（可选）', kMaxCode)}
        </form>
      )}
      {step === 'select' && (
        <ul className="relay-candidates">
          {candidates.length === 0 && <li className="relay-empty">{t('此实例没有可导入的账号。')}</li>}
          {candidates.map((c) => (
            <li key={key(c)}>
              <label className="wizard-check relay-candidate" data-email={c.email}>
                <input type="checkbox" checked={chosen.has(key(c))} disabled={!c.ready} onChange={() => toggle(c)} />
                <span className="relay-candidate-name">{c.name || c.email}</span>
                <span className="relay-candidate-email">{c.email}</span>
                {c.note && <span className="relay-candidate-note">{c.note}</span>}
              </label>
            </li>
          ))}
        </ul>
      )}
      {step === 'verify' && (
        <form className="wizard-form" onSubmit={(event) => { event.preventDefault(); verify(); }}>
          {field('password', '密码', kMaxPassword, 'password')}
          {field('mfaCode', '二次验证码或恢复码（可选）', kMaxCode)}
        </form>
      )}
      {(step === 'importing' || step === 'results') && (
        <p className="relay-progress" role="status">
          {t(step === 'importing' ? '正在导入 ' : '已处理 ')}{progress.done} / {progress.total}
        </p>
      )}
      {step === 'results' && (
        <ul className="relay-results">
          {outcomes.map((o) => (
            <li key={key(o.candidate)} data-state={o.error ? 'failed' : 'imported'}>
              <span className="relay-candidate-email">{o.candidate.email}</span>
              <span className="relay-result">{o.error ?? t('已导入')}</span>
            </li>
          ))}
        </ul>
      )}
      {error && <p className="wizard-error" role="alert">{t(error)}</p>}
      <div className="relay-actions">
        {step === 'login' && (
          <button type="button" className="primary-button" disabled={busy} onClick={() => void login()}>
            {t(busy ? '正在登录…' : '登录')}
          </button>
        )}
        {step === 'select' && (
          <button type="button" className="primary-button"
            onClick={() => void start(candidates.filter((c) => chosen.has(key(c))), [])}>
            {t('导入所选账号')}
          </button>
        )}
        {step === 'verify' && (
          <button type="button" className="primary-button" onClick={verify}>{t('验证并继续导入')}</button>
        )}
        {step === 'results' && pending.length > 0 && (
          <button type="button" className="secondary-button"
            onClick={() => void start(pending, outcomes.filter((o) => !o.error))}>
            {t('重试未完成账号')}
          </button>
        )}
        {step === 'results' && (
          <button type="button" className="primary-button" onClick={() => void finish()}>{t('完成')}</button>
        )}
      </div>
    </div>
  );
}
