// English forms for a count of exactly one: the text's one placeholder, or the
// number just before a piece of a status line, is 1.
import type { Dictionary } from '../translate';

const singular: Dictionary = {
  '{count} 个附件': '{count} attachment',
  '共 {total} 封': '{total} message',
  '已处理 {count} 封邮件': '{count} message processed',
  ' 封邮件…': ' message received…',
  ' 封新邮件，可继续同步剩余邮件。': ' new message; sync again for the rest.',
  ' 封新邮件': ' new message',
};

export default singular;
