// English for the account wizard: the services, the forms and their advice.
import type { Dictionary } from '../translate';

const accounts: Dictionary = {
  '自定义邮箱': 'Custom mail',
  '域名邮箱 · 导入已绑定账号': 'Domain mail · import linked accounts',
  'QQ 邮箱': 'QQ Mail',
  '网易邮箱': 'NetEase Mail',
  '应用专用密码': 'App password',
  '客户端授权码': 'Client authorization code',
  'App 专用密码': 'App-specific password',
  '应用密码': 'App password',
  '认证令牌': 'Authentication token',
  '选择其他邮箱服务': 'Choose another mail service',
  '邮箱地址': 'Email address',
  '显示名称（可选）': 'Display name (optional)',
  '服务商名称': 'Provider name',
  '收件协议': 'Receiving protocol',
  '收件服务器': 'Incoming server',
  '发件服务器（SMTP）': 'Outgoing server (SMTP)',
  '主机': 'Host',
  '端口': 'Port',
  '安全连接': 'Security',
  '用户名（默认为邮箱地址）': 'User name (default: the email address)',
  '密码': 'Password',
  '发件服务器使用单独的登录信息': 'The outgoing server uses its own login',
  '发件用户名': 'Outgoing user name',
  '发件密码（留空则与收件相同）': 'Outgoing password (empty: same as incoming)',
  '测试连接': 'Test connection',
  '正在测试…': 'Testing…',
  '连接并保存': 'Connect and save',
  '正在连接…': 'Connecting…',
  '连接测试已通过': 'The connection test passed',
  '收件和发件连接均已通过': 'Incoming and outgoing connections both passed',
  '连接失败，请重试。': 'Connection failed. Please try again.',
  '此邮箱服务的连接将在后续版本提供。': 'Connecting this mail service comes in a later version.',
  '请填写有效的邮箱地址。': 'Enter a valid email address.',
  '显示名称不能超过 40 个字。': 'The display name can have at most 40 characters.',
  '服务商名称不能超过 40 个字。': 'The provider name can have at most 40 characters.',
  '请填写邮箱密码。': 'Enter the mailbox password.',
  '请填写发件服务器用户名。': 'Enter the outgoing server user name.',
  '请填写授权码或应用专用密码。': 'Enter the authorization code or app password.',
  '请填写有效的服务器主机名或 IP，以及 1–65535 的端口；不要包含 https:// 或路径。':
    'Enter a valid server host name or IP and a port from 1 to 65535; no https:// and no path.',
  '请输入 Google 生成的 16 位应用专用密码，可以保留分组空格。':
    'Enter the 16-character app password Google generated; the spaces between groups may stay.',
  '请完整粘贴已保存的邮箱认证令牌，令牌内部不要包含空格。':
    'Paste the whole mail authentication token you saved, with no spaces inside it.',
  '请完整粘贴 Apple 生成的 App 专用密码，保留连字符，密码内部不要包含空格。':
    'Paste the whole app-specific password Apple generated, keeping the hyphens, with no spaces inside it.',
  '请完整粘贴邮箱服务商生成的应用密码，密码内部不要包含空格。':
    'Paste the whole app password your mail provider generated, with no spaces inside it.',
  '账户已保存，正在同步最近的邮件。': 'Account saved. Syncing recent mail.',
  '账户已保存，可以在设置中重新启动同步。': 'Account saved. You can start syncing again in Settings.',
  '自定义邮箱已保存，正在同步邮件。': 'Custom mail saved. Syncing mail.',
  '自定义邮箱已保存，可稍后手动同步。': 'Custom mail saved. You can sync it by hand later.',
};

export default accounts;
