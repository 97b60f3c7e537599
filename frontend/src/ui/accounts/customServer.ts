// The custom-server form: the ports a security choice implies, the host and
// port rules, and the connection request built from a checked form.

export type Protocol = 'imap' | 'pop3';
export type Security = 'tls' | 'starttls';

export interface Endpoint {
  host: string;
  port: string;
  security: Security;
}

export interface CustomForm {
  email: string;
  name: string;
  serviceName: string;
  protocol: Protocol;
  incoming: Endpoint;
  outgoing: Endpoint;
  /** The incoming login; empty means the address. */
  username: string;
  password: string;
  separateSmtp: boolean;
  smtpUser: string;
  smtpPassword: string;
}

export interface ServerEndpoint {
  host: string;
  port: number;
  security: Security;
  username: string;
}

export interface ConnectRequest {
  operationId: string;
  provider: string;
  email: string;
  name: string;
  secret: string;
  smtpSecret?: string;
  custom?: {
    serviceName: string;
    protocol: Protocol;
    incoming: ServerEndpoint;
    outgoing: ServerEndpoint;
  };
}

export const kServerInvalid = '请填写有效的服务器主机名或 IP，以及 1–65535 的端口；不要包含 https:// 或路径。';
const kPasswordRequired = '请填写邮箱密码。';
const kSmtpUserRequired = '请填写发件服务器用户名。';

/** The port a security choice implies (RFC 8314 implicit TLS, or the plain port upgraded with STARTTLS). */
export function defaultPort(side: 'incoming' | 'outgoing', protocol: Protocol, security: Security): string {
  if (side === 'outgoing') return security === 'tls' ? '465' : '587';
  if (protocol === 'pop3') return security === 'tls' ? '995' : '110';
  return security === 'tls' ? '993' : '143';
}

export function emptyCustomForm(): CustomForm {
  return {
    email: '',
    name: '',
    serviceName: '',
    protocol: 'imap',
    incoming: { host: '', port: '993', security: 'tls' },
    outgoing: { host: '', port: '465', security: 'tls' },
    username: '',
    password: '',
    separateSmtp: false,
    smtpUser: '',
    smtpPassword: '',
  };
}

const hostPattern = /^[A-Za-z0-9.:-]{1,253}$/;

function validEndpoint(endpoint: Endpoint): boolean {
  const host = endpoint.host.trim();
  if (!hostPattern.test(host)) return false;
  if (!/^[0-9]{1,5}$/.test(endpoint.port.trim())) return false;
  const port = Number(endpoint.port.trim());
  return port >= 1 && port <= 65535;
}

export type CustomCheck = { ok: true; request: Omit<ConnectRequest, 'operationId'> } | { ok: false; message: string };

/** Checks the form and builds the request; user names default to the address. */
export function customRequest(form: CustomForm): CustomCheck {
  if (!validEndpoint(form.incoming) || !validEndpoint(form.outgoing)) return { ok: false, message: kServerInvalid };
  if (form.password === '') return { ok: false, message: kPasswordRequired };
  if (form.separateSmtp && form.smtpUser.trim() === '') return { ok: false, message: kSmtpUserRequired };
  const email = form.email.trim();
  // Without a separate SMTP login the outgoing user name is the incoming one.
  const login = form.username.trim() || email;
  const endpoint = (e: Endpoint, username: string): ServerEndpoint => ({
    host: e.host.trim(),
    port: Number(e.port.trim()),
    security: e.security,
    username,
  });
  const request: Omit<ConnectRequest, 'operationId'> = {
    provider: 'custom',
    email,
    name: form.name.trim(),
    secret: form.password,
    custom: {
      serviceName: form.serviceName.trim(),
      protocol: form.protocol,
      incoming: endpoint(form.incoming, login),
      outgoing: endpoint(form.outgoing, form.separateSmtp ? form.smtpUser.trim() : login),
    },
  };
  // An empty SMTP password reuses the incoming one on the back end.
  if (form.separateSmtp && form.smtpPassword !== '') request.smtpSecret = form.smtpPassword;
  return { ok: true, request };
}
