// The secret checks made before any call leaves the page: each service's app
// password or token is normalised the way the back end stores it, and refused
// here with the service's own advice when it cannot be right.

export type SecretCheck = { ok: true; secret: string } | { ok: false; message: string };

const kGmail = '请输入 Google 生成的 16 位应用专用密码，可以保留分组空格。';
const kLinuxDo = '请完整粘贴已保存的邮箱认证令牌，令牌内部不要包含空格。';
const kICloud = '请完整粘贴 Apple 生成的 App 专用密码，保留连字符，密码内部不要包含空格。';
const kAppPassword = '请完整粘贴邮箱服务商生成的应用密码，密码内部不要包含空格。';
const kRequired = '请填写授权码或应用专用密码。';

const printable = /^[!-~]+$/;

/** Spaces and no-break spaces (U+00A0) at both ends, as the back end trims them. */
function trimSpaces(text: string): string {
  return text.replace(/^[ \u00a0]+|[ \u00a0]+$/g, '');
}

export function checkSecret(service: string, entered: string): SecretCheck {
  if (service === 'gmail') {
    const compact = entered.replace(/[ \u00a0]/g, '');
    return /^[A-Za-z0-9]{16}$/.test(compact) ? { ok: true, secret: compact } : { ok: false, message: kGmail };
  }
  if (service === 'qq' || service === 'netease') {
    // Authorization codes are taken as pasted; the back end's length and character rules decide.
    return entered === '' ? { ok: false, message: kRequired } : { ok: true, secret: entered };
  }
  const trimmed = trimSpaces(entered);
  const fits = (max: number) => trimmed.length >= 8 && trimmed.length <= max && printable.test(trimmed);
  // The back end takes at most 128 bytes of any app password.
  if (service === 'linuxdo') return fits(128) ? { ok: true, secret: trimmed } : { ok: false, message: kLinuxDo };
  if (service === 'icloud') return fits(128) ? { ok: true, secret: trimmed } : { ok: false, message: kICloud };
  return fits(128) ? { ok: true, secret: trimmed } : { ok: false, message: kAppPassword };
}

const kAddressRequired = '请填写有效的邮箱地址。';
const kNameTooLong = '显示名称不能超过 40 个字。';

/** The address (required, at most 254 characters) and the optional display name (at most 40). */
export function checkIdentity(email: string, name: string): string {
  const address = email.trim();
  if (address === '' || address.length > 254 || !/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(address)) return kAddressRequired;
  if ([...name.trim()].length > 40) return kNameTooLong;
  return '';
}
