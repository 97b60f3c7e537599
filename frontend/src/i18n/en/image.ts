// English for the page's texts about images in messages.
import type { Dictionary } from '../translate';

const image: Dictionary = {
  '显示远程图片': 'Show remote images',
  '远程图片已关闭，只显示邮件内嵌的图片。': 'Remote images are off; only images embedded in the message are shown.',
  '正在加载远程图片 {done}/{total}': 'Loading remote images {done}/{total}',
  '部分远程图片未能加载': 'Some remote images could not be loaded',
  '关闭远程图片': 'Turn off remote images',
};

export default image;
