// English for the Microsoft sign-in: its stages, buttons and outcomes.
import type { Dictionary } from '../translate';

const microsoft: Dictionary = {
  '请在浏览器中完成登录和授权，完成后会自动返回连接结果。':
    'Finish signing in and granting access in the browser; the result comes back here automatically.',
  '授权已收到，正在验证邮箱并保存账户…': 'Authorization received; checking the mailbox and saving the account…',
  '微软登录尚未完成，请重试。': 'The Microsoft sign-in did not finish. Please try again.',
  'Microsoft 邮箱已连接，正在同步最近邮件。': 'Microsoft mailbox connected; syncing recent mail.',
  'Microsoft 邮箱已保存，可在设置中启动同步。': 'Microsoft mailbox saved; you can start syncing in settings.',
  '请输入有效的邮箱地址。': 'Enter a valid email address.',
  '显示名称最多 40 个字符。': 'The display name can have at most 40 characters.',
  '在浏览器中打开 Microsoft 登录页': 'Open the Microsoft sign-in page in the browser',
  '重新打开浏览器': 'Open the browser again',
  '取消登录': 'Cancel sign-in',
  '使用浏览器登录': 'Sign in with the browser',
};

export default microsoft;
