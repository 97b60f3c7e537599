// The services the account wizard offers, in display order, and how each one
// asks for its secret. The hint line names the provider's own mail domains.

export type ServiceKind = 'custom' | 'relay' | 'microsoft' | 'password';

export interface Service {
  id: string;
  name: string;
  hint: string;
  kind: ServiceKind;
  /** The label of the secret field for password services. */
  secretLabel?: string;
}

export const catalogue: readonly Service[] = [
  { id: 'custom', name: '自定义邮箱', hint: 'IMAP / POP3 · SMTP', kind: 'custom' },
  { id: 'quorvel', name: 'Quorvel', hint: '域名邮箱 · 导入已绑定账号', kind: 'relay' },
  { id: 'gmail', name: 'Gmail', hint: 'gmail.com · googlemail.com', kind: 'password', secretLabel: '应用专用密码' },
  { id: 'microsoft', name: 'Microsoft', hint: 'Outlook · Hotmail · Microsoft 365', kind: 'microsoft' },
  { id: 'qq', name: 'QQ 邮箱', hint: 'qq.com · foxmail.com', kind: 'password', secretLabel: '客户端授权码' },
  { id: 'netease', name: '网易邮箱', hint: '163.com · 126.com · yeah.net', kind: 'password', secretLabel: '客户端授权码' },
  { id: 'icloud', name: 'iCloud', hint: 'icloud.com · me.com · mac.com', kind: 'password', secretLabel: 'App 专用密码' },
  { id: 'naver', name: 'Naver', hint: 'naver.com', kind: 'password', secretLabel: '应用密码' },
  { id: 'yandex', name: 'Yandex', hint: 'yandex.com · yandex.ru · ya.ru', kind: 'password', secretLabel: '应用密码' },
  { id: 'linuxdo', name: 'LINUX DO', hint: 'linux.do', kind: 'password', secretLabel: '认证令牌' },
  { id: 'kakao', name: 'Kakao Mail', hint: 'kakao.com', kind: 'password', secretLabel: '应用密码' },
];

export function serviceById(id: string): Service | undefined {
  return catalogue.find((s) => s.id === id);
}
