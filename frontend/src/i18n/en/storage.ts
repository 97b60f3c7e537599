// English for the page's texts about local data and start-up.
import type { Dictionary } from '../translate';

const storage: Dictionary = {
  '无法读取本地邮件。': 'Could not read local mail.',
  '正在打开本地邮件…': 'Opening local mail…',
  '本地邮件暂时无法打开': 'Local mail cannot be opened right now',
  '重试': 'Retry',
  '缺少访问令牌': 'Access token missing',
  '请使用程序启动时输出的完整地址（包含 #token=）重新打开此页面。':
    'Open this page again with the full address the program printed at start-up (including #token=).',
  '访问令牌无效，请使用启动时输出的完整地址重新打开。':
    'The access token is not valid. Open the page again with the full address printed at start-up.',
  '无法连接本地服务，请确认 Quorvel 仍在运行。': 'Cannot reach the local service. Make sure Quorvel is still running.',
  '本地服务返回了无法识别的结果。': 'The local service returned a result the page cannot read.',
};

export default storage;
