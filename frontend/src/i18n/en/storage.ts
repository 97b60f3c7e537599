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
  '数据目录': 'Data folder',
  '更改位置': 'Change location',
  '正在选择…': 'Choosing…',
  '待迁移': 'Planned move',
  '重启后数据将迁移到：': 'After a restart the data moves to: ',
  '重启并迁移': 'Restart and move',
  '取消迁移': 'Cancel move',
  '正在重启并迁移数据…': 'Restarting and moving the data…',
  '正在读取存储信息…': 'Reading storage figures…',
  '存储操作失败，请重试。': 'The storage action failed. Please retry.',
  '数据共占用 {size}': 'Data takes {size}',
  '磁盘可用 {free}': '{free} free on disk',
  '图片缓存': 'Image cache',
  '附件缓存': 'Attachment cache',
  '临时缓存': 'Temporary cache',
  '清理': 'Clean',
  '清理全部缓存': 'Clean all caches',
  '清理后，相关缓存需要联网重新获取。': 'After cleaning, these caches have to be fetched again over the network.',
  '确认清理': 'Clean now',
  '正在清理…': 'Cleaning…',
  '已释放 {size}': 'Freed {size}',
  '自动清理': 'Automatic cleaning',
  '上次清理：': 'Last cleaned: ',
  '保留最近': 'Keep the last',
  '{days} 天': '{days} days',
  '清理范围': 'What to clean',
  '选择文件夹': 'Choose a folder',
  '选择数据保存位置': 'Choose where to keep the data',
  '文件夹路径': 'Folder path',
  '请输入以 / 开头的完整文件夹路径。': 'Enter the full folder path, starting with /.',
};

export default storage;
