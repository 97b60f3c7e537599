// English for the relay service's dialog: sign-in, account choice, verification and results.
import type { Dictionary } from '../translate';

const relay: Dictionary = {
  '实例地址': 'Instance address',
  '登录邮箱': 'Sign-in email',
  '二次验证码或恢复码（可选）': 'Two-factor or recovery code (optional)',
  '正在登录…': 'Signing in…',
  '登录': 'Sign in',
  '登录失败，请重试。': 'Sign-in failed. Please try again.',
  '请填写 Quorvel 实例地址（https://…）。': 'Enter the Quorvel instance address (https://…).',
  '实例地址必须以 https:// 开头。': 'The instance address must begin with https://.',
  '请填写登录邮箱。': 'Enter the sign-in email.',
  '请填写 1–1024 个字符的密码。': 'Enter a password of 1–1024 characters.',
  '验证码或恢复码不能超过 128 个字符。': 'The code may have at most 128 characters.',
  '此实例没有可导入的账号。': 'This instance has no accounts to import.',
  '请至少选择一个账号。': 'Select at least one account.',
  '导入所选账号': 'Import selected accounts',
  '正在导入 ': 'Importing ',
  '已处理 ': 'Processed ',
  '已导入': 'Imported',
  '导入失败，请重试。': 'Import failed. Please try again.',
  'Quorvel 要求重新验证，请再次输入密码和验证码。': 'Quorvel asks you to verify again: enter the password and code once more.',
  '验证并继续导入': 'Verify and continue',
  '重试未完成账号': 'Retry unfinished accounts',
  '完成': 'Done',
  '账户已导入，正在同步最近的邮件。': 'Accounts imported; syncing the latest mail.',
  '账户已导入，可以在设置中重新启动同步。': 'Accounts imported; start their sync again in the settings.',
};

export default relay;
