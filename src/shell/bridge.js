// The script bridge: injected at document start into pages of the program's own scheme.
(() => {
  "use strict";
  if (location.protocol !== "vorin:" || window.__vorin !== undefined) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vorin;
  if (!channel) return;

  const callbacks = new Map();
  let nextCallback = 1;

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(e instanceof Error ? e : new Error(String(e)));
    }
    // The shell answers the JSON text of the value, or rejects with the error text itself.
    return channel.postMessage(message).then((reply) => JSON.parse(reply));
  }

  function callback(fn) {
    if (typeof fn !== "function") throw new TypeError("callback expects a function");
    const id = nextCallback++;
    callbacks.set(id, fn);
    return id;
  }

  // Called by the shell with a batch of [event, payload, [callback ids]] in emit order.
  function deliver(batch) {
    for (const [event, payload, handlers] of batch) {
      for (const id of handlers) {
        const fn = callbacks.get(id);
        if (fn === undefined) continue;
        try {
          fn({ event, payload });
        } catch (e) {
          // One failing listener must not keep the others from their events.
          setTimeout(() => {
            throw e;
          });
        }
      }
    }
  }

  Object.defineProperty(window, "__vorin", {
    value: Object.freeze({ invoke, callback }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
  Object.defineProperty(window, "__vorinDeliver", {
    value: deliver,
    enumerable: false,
    configurable: false,
    writable: false,
  });

  // Links meant for a new window, and links clicked with Ctrl or Shift, open in the system's
  // handler; the view itself never leaves the program's own pages.
  const systemSchemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const start = e.target instanceof Element ? e.target : null;
    const link = start && start.closest("a[href]");
    if (!link) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, location.href);
    } catch (_) {
      return;
    }
    if (!systemSchemes.includes(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((err) => console.error(err));
  });
})();
