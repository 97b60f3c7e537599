// The page's error for a failed bound call: the back end's failure record,
// or a carrier failure when the call never reached the back end.

export class BridgeError extends Error {
  readonly code: string;

  constructor(code: string, message: string) {
    super(message);
    this.name = 'BridgeError';
    this.code = code;
  }
}

export const unreachable = () =>
  new BridgeError('BRIDGE_UNAVAILABLE', '无法连接本地服务，请确认 Quorvel 仍在运行。');

export const unauthorized = () =>
  new BridgeError('UNAUTHORIZED', '访问令牌无效，请使用启动时输出的完整地址重新打开。');

/** The text to show for a failure: the back end's own message, else the page's fallback. */
export function failureText(error: unknown, fallback: string): string {
  if (error instanceof BridgeError && error.message) return error.message;
  return fallback;
}
