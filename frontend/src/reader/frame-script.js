(function () {
  'use strict';
  // Saved before the message's own markup exists, so named elements in the
  // mail cannot shadow the document methods this script relies on.
  var doc = document;
  var win = window;
  var parentWindow = win.parent;
  var querySelectorAll = doc.querySelectorAll.bind(doc);
  var addEventListener = EventTarget.prototype.addEventListener;
  var getAttribute = Element.prototype.getAttribute;
  var setAttribute = Element.prototype.setAttribute;
  var closest = Element.prototype.closest;
  var getRect = Element.prototype.getBoundingClientRect;
  var hasOwn = Object.prototype.hasOwnProperty;
  var textContent = Object.getOwnPropertyDescriptor(Node.prototype, 'textContent');
  var tokenMeta = doc.querySelector('meta[name="quorvel-frame-token"]');
  var token = tokenMeta ? getAttribute.call(tokenMeta, 'content') || '' : '';
  if (tokenMeta) tokenMeta.remove();

  var pixelWithMarker = /^data:image\/gif;base64,[A-Za-z0-9+\/=]+#quorvel-image-(\d+)$/;
  var pixelInCss = /data:image\/gif;base64,[A-Za-z0-9+\/=]+#quorvel-image-(\d+)(?!\d)/g;
  var imageDataUrl = /^data:image\/(png|jpeg|gif|webp);base64,[A-Za-z0-9+\/=]*$/;
  var maxDataUrl = 9 * 1024 * 1024;
  var images = {};
  var scale = 1;
  var lastHeight = -1;
  var pending = false;

  function post(message) {
    message.token = token;
    parentWindow.postMessage(message, '*');
  }

  function fit() {
    var root = doc.documentElement;
    var body = doc.body;
    if (!body) return;
    body.style.zoom = '';
    scale = 1;
    var natural = root.scrollWidth;
    var available = root.clientWidth;
    if (available > 0 && natural > available + 1) {
      scale = available / natural;
      body.style.zoom = String(scale);
    }
  }

  function report() {
    pending = false;
    var body = doc.body;
    if (!body) return;
    // The root's box contains the body's margins (the root starts a block
    // formatting context) and is measured after zoom by Blink and WebKit alike;
    // the body's own rectangle is not, in WebKit.
    var height = Math.ceil(getRect.call(doc.documentElement).height);
    height = Math.min(60000, Math.max(48, height));
    if (height !== lastHeight) {
      lastHeight = height;
      post({ type: 'height', height: height });
    }
  }

  function schedule() {
    if (pending) return;
    pending = true;
    win.requestAnimationFrame(report);
  }

  function refit() {
    fit();
    schedule();
  }

  function swapCss(text) {
    return text.replace(pixelInCss, function (whole, slot) {
      return hasOwn.call(images, slot) ? images[slot] : whole;
    });
  }

  function swapAttribute(element, name) {
    var value = getAttribute.call(element, name) || '';
    var match = pixelWithMarker.exec(value);
    if (match && hasOwn.call(images, match[1])) setAttribute.call(element, name, images[match[1]]);
  }

  function applyImages() {
    var i;
    var list = querySelectorAll('img[src]');
    for (i = 0; i < list.length; i++) swapAttribute(list[i], 'src');
    list = querySelectorAll('[background]');
    for (i = 0; i < list.length; i++) swapAttribute(list[i], 'background');
    list = querySelectorAll('[style]');
    for (i = 0; i < list.length; i++) {
      var style = getAttribute.call(list[i], 'style') || '';
      var swapped = swapCss(style);
      if (swapped !== style) setAttribute.call(list[i], 'style', swapped);
    }
    list = querySelectorAll('style');
    for (i = 0; i < list.length; i++) {
      var sheet = textContent.get.call(list[i]);
      var rewritten = swapCss(sheet);
      if (rewritten !== sheet) textContent.set.call(list[i], rewritten);
    }
    refit();
  }

  addEventListener.call(win, 'message', function (event) {
    if (event.source !== parentWindow) return;
    var data = event.data;
    if (!data || typeof data !== 'object' || data.token !== token || data.type !== 'images') return;
    var incoming = data.images;
    if (!incoming || typeof incoming !== 'object') return;
    for (var slot in incoming) {
      if (!hasOwn.call(incoming, slot) || !/^[1-9][0-9]?$/.test(slot)) continue;
      var value = incoming[slot];
      if (typeof value === 'string' && value.length < maxDataUrl && imageDataUrl.test(value)) images[slot] = value;
    }
    applyImages();
  });

  function onLinkActivation(event) {
    var target = event.target;
    if (!target || target.nodeType !== 1) return;
    var link = closest.call(target, 'a, area');
    if (!link) return;
    event.preventDefault();
    if (event.type !== 'click' || !event.isTrusted) return;
    var match = /^#quorvel-link-(\d+)$/.exec(getAttribute.call(link, 'href') || '');
    if (match) post({ type: 'link', index: Number(match[1]) });
  }
  addEventListener.call(doc, 'click', onLinkActivation, true);
  addEventListener.call(doc, 'auxclick', onLinkActivation, true);
  addEventListener.call(doc, 'submit', function (event) { event.preventDefault(); }, true);

  addEventListener.call(doc, 'DOMContentLoaded', function () {
    refit();
    if (typeof ResizeObserver === 'function') new ResizeObserver(schedule).observe(doc.body);
    addEventListener.call(doc, 'load', refit, true);
    addEventListener.call(win, 'resize', refit);
    post({ type: 'ready' });
  });
})();
