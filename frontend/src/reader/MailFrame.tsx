// Shows a message's HTML in a fresh sandboxed frame per render, sized to its
// content, with remote images posted in as they load and links handed back
// to the page by index. Images that fail to load stay blank.
import { useEffect, useRef } from 'react';
import type { MailboxApi } from '../bridge/objects';
import { type Message, messageRef } from '../mail/types';
import { clampFrameHeight, frameDocument, frameToken } from './frameDocument';
import { ImageCache, loadRemoteImages } from './imageLoader';
import { sanitizeMail } from './sanitize';

export interface MailFrameProps {
  /** The message as read with Get; a new object means new content and a new frame. */
  message: Message;
  mailbox: MailboxApi;
  remoteImages: boolean;
  /** A new value renders the frame again and loads the images that are still missing. */
  retry?: number;
  cache: ImageCache;
  title: string;
  onOpenLink: (address: string) => void;
}

interface FrameMessage {
  type?: unknown;
  token?: unknown;
  height?: unknown;
  index?: unknown;
}

export function MailFrame({ message, mailbox, remoteImages, retry = 0, cache, title, onOpenLink }: MailFrameProps) {
  const host = useRef<HTMLDivElement>(null);
  const linkHandler = useRef(onOpenLink);
  linkHandler.current = onOpenLink;
  const titleRef = useRef(title);
  titleRef.current = title;

  useEffect(() => {
    const container = host.current;
    if (!container) return;
    const token = frameToken();
    const mail = sanitizeMail(message.htmlBody, message.inlineImages);
    const frame = document.createElement('iframe');
    frame.setAttribute('sandbox', 'allow-scripts');
    frame.setAttribute('referrerpolicy', 'no-referrer');
    frame.className = 'mail-frame';
    frame.title = titleRef.current;
    frame.srcdoc = frameDocument(mail, token);
    container.replaceChildren(frame);

    const ref = messageRef(message);
    const images: Record<number, string> = {};
    let ready = false;
    let left = false;

    const postImages = () => {
      if (ready && Object.keys(images).length > 0) {
        frame.contentWindow?.postMessage({ type: 'images', token, images: { ...images } }, '*');
      }
    };

    const onMessage = (event: MessageEvent) => {
      if (event.source !== frame.contentWindow || event.source === null) return;
      const data = event.data as FrameMessage;
      if (!data || typeof data !== 'object' || data.token !== token) return;
      if (data.type === 'ready') {
        ready = true;
        postImages();
      } else if (data.type === 'height') {
        const height = clampFrameHeight(data.height);
        if (height !== undefined) frame.style.height = `${height}px`;
      } else if (data.type === 'link') {
        const index = data.index;
        if (typeof index === 'number' && Number.isInteger(index) && index >= 0 && index < mail.links.length) {
          linkHandler.current(mail.links[index]);
        }
      }
    };
    window.addEventListener('message', onMessage);

    if (remoteImages && mail.sources.length > 0) {
      const missing: string[] = [];
      const slotOf = new Map<string, number>();
      mail.sources.forEach((source, i) => {
        const cached = cache.get(ref, source);
        if (cached !== undefined) images[i + 1] = cached;
        else {
          missing.push(source);
          slotOf.set(source, i + 1);
        }
      });
      if (missing.length > 0) {
        void loadRemoteImages(
          missing,
          (source) => mailbox.LoadImage({ key: { accountId: message.accountId, id: message.id }, source }),
          (position, dataUrl) => {
            const source = missing[position - 1];
            cache.put(ref, source, dataUrl);
            images[slotOf.get(source) ?? 0] = dataUrl;
            postImages();
          },
          () => left,
        );
      }
    }

    return () => {
      left = true;
      window.removeEventListener('message', onMessage);
      frame.remove();
    };
  }, [message, mailbox, remoteImages, retry, cache]);

  useEffect(() => {
    const frame = host.current?.querySelector('iframe');
    if (frame) frame.title = title;
  }, [title]);

  return <div className="mail-frame-host" ref={host} />;
}
