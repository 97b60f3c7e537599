// Loads a message's remote images through the back end, three at a time,
// and keeps what arrived in a bounded cache shared by all messages.
import { acceptableLoadedImage } from './addresses';

export const kImageConcurrency = 3;
const kCacheMessages = 32;
const kCacheCharacters = 64 * 1024 * 1024;

export class ImageCache {
  private readonly messages = new Map<string, Map<string, string>>();
  private size = 0;

  get(ref: string, source: string): string | undefined {
    const entry = this.messages.get(ref);
    const value = entry?.get(source);
    if (entry && value !== undefined) {
      // Most recently used last, so eviction takes the message read longest ago.
      this.messages.delete(ref);
      this.messages.set(ref, entry);
    }
    return value;
  }

  put(ref: string, source: string, dataUrl: string): void {
    let entry = this.messages.get(ref);
    if (!entry) {
      entry = new Map();
    } else {
      this.messages.delete(ref);
      this.size -= entry.get(source)?.length ?? 0;
    }
    entry.set(source, dataUrl);
    this.size += dataUrl.length;
    this.messages.set(ref, entry);
    while (this.messages.size > 1 && (this.messages.size > kCacheMessages || this.size > kCacheCharacters)) {
      const [oldest, images] = this.messages.entries().next().value as [string, Map<string, string>];
      for (const value of images.values()) this.size -= value.length;
      this.messages.delete(oldest);
    }
  }
}

/**
 * Loads sources (slot n = sources[n - 1]) that the cache does not hold yet.
 * Each accepted image is reported as it arrives; stops taking new work once
 * `stopped` says so. Resolves with the number of images that failed.
 */
export async function loadRemoteImages(
  sources: readonly string[],
  load: (source: string) => Promise<string>,
  onImage: (slot: number, dataUrl: string) => void,
  stopped: () => boolean,
  concurrency = kImageConcurrency,
): Promise<number> {
  let next = 0;
  let failed = 0;
  const worker = async () => {
    while (!stopped() && next < sources.length) {
      const index = next++;
      try {
        const dataUrl = await load(sources[index]);
        if (stopped()) return;
        if (acceptableLoadedImage(dataUrl)) onImage(index + 1, dataUrl);
        else failed += 1;
      } catch {
        failed += 1;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(concurrency, sources.length) }, worker));
  return failed;
}
