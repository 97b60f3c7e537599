// The account wizard: step one lists the services, step two is the chosen
// service's form. Every check runs before a call; closing the wizard cancels
// a test or connect that is still running.
import { useEffect, useMemo, useState } from 'react';
import type { AccountManagerApi } from '../../bridge/accountManager';
import { failureText } from '../../bridge/errors';
import type { SynchronizationApi } from '../../bridge/synchronization';
import type { Account } from '../../mail/types';
import { useI18n } from '../i18n';
import { Icon } from '../icons';
import { catalogue, type Service, serviceById } from './catalogue';
import { customPrepared, type PasswordForm, passwordRequest, type Prepared, startFirstSync } from './connect';
import { type CustomForm, defaultPort, emptyCustomForm, type Endpoint, type Protocol, type Security } from './customServer';
import { Operations } from './operations';
import { type AccountDialogs, accountDialogs } from './slots';

export interface AccountWizardProps {
  manager: AccountManagerApi;
  sync: SynchronizationApi | null;
  onClose: () => void;
  /** A new account was saved: the page refreshes and opens its inbox. */
  onConnected: (account: Account) => void;
  notify: (text: string) => void;
  /** Preselected service, for reconnecting a disconnected account (a custom one keeps its name and protocol). */
  initial?: { service: string; email: string; serviceName?: string; protocol?: string };
  /** The dialogs that fill the Microsoft and relay entries. */
  dialogs?: AccountDialogs;
}

const kUnavailable = '此邮箱服务的连接将在后续版本提供。';

export function AccountWizard({ manager, sync, onClose, onConnected, notify, initial, dialogs = accountDialogs }: AccountWizardProps) {
  const { t } = useI18n();
  const offered = (s: Service | undefined) => (s && ((s.kind !== 'relay' && s.kind !== 'microsoft') || dialogs[s.kind]) ? s : null);
  const [service, setService] = useState<Service | null>(() => (initial ? offered(serviceById(initial.service)) : null));
  const [password, setPassword] = useState<PasswordForm>({ email: initial?.email ?? '', name: '', secret: '' });
  const [custom, setCustom] = useState<CustomForm>(() => {
    const form = { ...emptyCustomForm(), email: initial?.email ?? '', serviceName: initial?.serviceName ?? '' };
    if (initial?.protocol !== 'pop3') return form;
    return { ...form, protocol: 'pop3', incoming: { ...form.incoming, port: defaultPort('incoming', 'pop3', form.incoming.security) } };
  });
  const [busy, setBusy] = useState<'' | 'test' | 'connect'>('');
  const [error, setError] = useState(() => (initial && service === null && serviceById(initial.service) ? kUnavailable : ''));
  const [passed, setPassed] = useState('');
  const operations = useMemo(() => new Operations((id) => manager.CancelOperation(id)), [manager]);

  useEffect(() => () => operations.close(), [operations]);

  const close = () => {
    operations.close();
    onClose();
  };

  const choose = (chosen: Service) => {
    setError('');
    setPassed('');
    if ((chosen.kind === 'relay' || chosen.kind === 'microsoft') && !dialogs[chosen.kind]) {
      setError(kUnavailable);
      return;
    }
    setService(chosen);
  };

  const prepared = (): Prepared =>
    service?.kind === 'custom' ? customPrepared(custom) : passwordRequest(service?.id ?? '', password);

  const test = async () => {
    const checked = prepared();
    setPassed('');
    if (!checked.ok) return setError(checked.message);
    setError('');
    setBusy('test');
    try {
      await operations.run((operationId) => manager.TestConnection({ ...checked.request, operationId }));
      if (!operations.isClosed) setPassed(service?.kind === 'custom' ? '收件和发件连接均已通过' : '连接测试已通过');
    } catch (failure) {
      if (!operations.isClosed) setError(failureText(failure, '连接失败，请重试。'));
    } finally {
      if (!operations.isClosed) setBusy('');
    }
  };

  const submit = async () => {
    const checked = prepared();
    setPassed('');
    if (!checked.ok) return setError(checked.message);
    setError('');
    setBusy('connect');
    let account: Account;
    try {
      account = await operations.run((operationId) => manager.Connect({ ...checked.request, operationId }));
    } catch (failure) {
      if (!operations.isClosed) {
        setError(failureText(failure, '连接失败，请重试。'));
        setBusy('');
      }
      return;
    }
    if (operations.isClosed) return;
    const started = await startFirstSync(account, sync, manager);
    const isCustom = service?.kind === 'custom';
    notify(
      started
        ? isCustom ? '自定义邮箱已保存，正在同步邮件。' : '账户已保存，正在同步最近的邮件。'
        : isCustom ? '自定义邮箱已保存，可稍后手动同步。' : '账户已保存，可以在设置中重新启动同步。',
    );
    onConnected(account);
    close();
  };

  const Entry = service?.kind === 'relay' || service?.kind === 'microsoft' ? dialogs[service.kind] : undefined;

  return (
    <div className="dialog-backdrop">
      <div className="dialog account-wizard" role="dialog" aria-modal="true" aria-labelledby="wizard-title"
        onKeyDown={(event) => event.key === 'Escape' && close()}>
        <header className="dialog-header">
          <h2 id="wizard-title">{t(service ? service.name : '添加邮箱')}</h2>
          <button type="button" className="icon-button" onClick={close} title={t('关闭')} aria-label={t('关闭')}>
            <Icon name="close" />
          </button>
        </header>
        <div className="dialog-body">
          {Entry ? (
            <Entry
              onBack={() => { setService(null); setError(''); setPassed(''); }}
              onConnected={(account, message) => {
                notify(message);
                onConnected(account);
                close();
              }}
            />
          ) : service === null ? (
            <ul className="wizard-catalogue">
              {catalogue.map((entry) => (
                <li key={entry.id}>
                  <button type="button" className="wizard-service" data-service={entry.id} onClick={() => choose(entry)}>
                    <span className="wizard-service-name">{t(entry.name)}</span>
                    <span className="wizard-service-hint">{t(entry.hint)}</span>
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            <form className="wizard-form" onSubmit={(event) => { event.preventDefault(); void submit(); }}>
              <button type="button" className="link-button" disabled={busy !== ''}
                onClick={() => { setService(null); setError(''); setPassed(''); }}>
                {t('选择其他邮箱服务')}
              </button>
              {service.kind === 'custom' ? (
                <CustomFields form={custom} onChange={(form) => { setCustom(form); setError(''); setPassed(''); }} />
              ) : (
                <PasswordFields form={password} onChange={(form) => { setPassword(form); setError(''); setPassed(''); }} secretLabel={service.secretLabel ?? ''} />
              )}
            </form>
          )}
          {error && <p className="wizard-error" role="alert">{t(error)}</p>}
          {passed && <p className="wizard-passed" role="status">{t(passed)}</p>}
        </div>
        {service !== null && !Entry && (
          <footer className="dialog-footer">
            <span className="composer-status" />
            <button type="button" className="secondary-button" disabled={busy !== ''} onClick={() => void test()}>
              {t(busy === 'test' ? '正在测试…' : '测试连接')}
            </button>
            <button type="button" className="primary-button" disabled={busy !== ''} onClick={() => void submit()}>
              {t(busy === 'connect' ? '正在连接…' : '连接并保存')}
            </button>
          </footer>
        )}
      </div>
    </div>
  );
}

function Field(props: { label: string; value: string; onChange: (value: string) => void; type?: string; max?: number; name: string }) {
  const { t } = useI18n();
  return (
    <label className="wizard-field">
      <span>{t(props.label)}</span>
      <input name={props.name} type={props.type ?? 'text'} value={props.value} maxLength={props.max}
        autoComplete="off" spellCheck={false} onChange={(event) => props.onChange(event.target.value)} />
    </label>
  );
}

function PasswordFields({ form, onChange, secretLabel }: { form: PasswordForm; onChange: (f: PasswordForm) => void; secretLabel: string }) {
  return (
    <>
      <Field name="email" label="邮箱地址" value={form.email} max={254} onChange={(email) => onChange({ ...form, email })} />
      <Field name="name" label="显示名称（可选）" value={form.name} onChange={(name) => onChange({ ...form, name })} />
      <Field name="secret" label={secretLabel} type="password" value={form.secret} onChange={(secret) => onChange({ ...form, secret })} />
    </>
  );
}

function EndpointFields(props: {
  side: 'incoming' | 'outgoing';
  protocol: Protocol;
  endpoint: Endpoint;
  onChange: (endpoint: Endpoint) => void;
}) {
  const { t } = useI18n();
  const { side, endpoint, onChange } = props;
  return (
    <fieldset className="wizard-endpoint" data-side={side}>
      <legend>{t(side === 'incoming' ? '收件服务器' : '发件服务器（SMTP）')}</legend>
      <Field name={`${side}-host`} label="主机" value={endpoint.host} max={253} onChange={(host) => onChange({ ...endpoint, host })} />
      <Field name={`${side}-port`} label="端口" value={endpoint.port} max={5} onChange={(port) => onChange({ ...endpoint, port })} />
      <label className="wizard-field">
        <span>{t('安全连接')}</span>
        <select name={`${side}-security`} value={endpoint.security}
          onChange={(event) => {
            const security = event.target.value as Security;
            onChange({ ...endpoint, security, port: defaultPort(side, props.protocol, security) });
          }}>
          <option value="tls">SSL / TLS</option>
          <option value="starttls">STARTTLS</option>
        </select>
      </label>
    </fieldset>
  );
}

function CustomFields({ form, onChange }: { form: CustomForm; onChange: (f: CustomForm) => void }) {
  const { t } = useI18n();
  return (
    <>
      <Field name="email" label="邮箱地址" value={form.email} max={254} onChange={(email) => onChange({ ...form, email })} />
      <Field name="name" label="显示名称（可选）" value={form.name} onChange={(name) => onChange({ ...form, name })} />
      <Field name="serviceName" label="服务商名称" value={form.serviceName} onChange={(serviceName) => onChange({ ...form, serviceName })} />
      <label className="wizard-field">
        <span>{t('收件协议')}</span>
        <select name="protocol" value={form.protocol}
          onChange={(event) => {
            const protocol = event.target.value as Protocol;
            const port = defaultPort('incoming', protocol, form.incoming.security);
            onChange({ ...form, protocol, incoming: { ...form.incoming, port } });
          }}>
          <option value="imap">IMAP</option>
          <option value="pop3">POP3</option>
        </select>
      </label>
      <EndpointFields side="incoming" protocol={form.protocol} endpoint={form.incoming} onChange={(incoming) => onChange({ ...form, incoming })} />
      <EndpointFields side="outgoing" protocol={form.protocol} endpoint={form.outgoing} onChange={(outgoing) => onChange({ ...form, outgoing })} />
      <Field name="username" label="用户名（默认为邮箱地址）" value={form.username} max={254}
        onChange={(username) => onChange({ ...form, username })} />
      <Field name="password" label="密码" type="password" value={form.password} onChange={(password) => onChange({ ...form, password })} />
      <label className="wizard-check">
        <input type="checkbox" name="separateSmtp" checked={form.separateSmtp}
          onChange={(event) => onChange({ ...form, separateSmtp: event.target.checked })} />
        <span>{t('发件服务器使用单独的登录信息')}</span>
      </label>
      {form.separateSmtp && (
        <>
          <Field name="smtpUser" label="发件用户名" value={form.smtpUser} onChange={(smtpUser) => onChange({ ...form, smtpUser })} />
          <Field name="smtpPassword" label="发件密码（留空则与收件相同）" type="password" value={form.smtpPassword}
            onChange={(smtpPassword) => onChange({ ...form, smtpPassword })} />
        </>
      )}
    </>
  );
}
