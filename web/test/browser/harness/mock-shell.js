// The mock shell: injected before the page's scripts, it defines the globals of the bridge contract
// (`__TELV_SHELL__`, a frozen `__TELV__` with invoke, Channel and listen) over a scripted native side.
// Tests steer it through `window.__mock` (calls made, events to emit, replies to change). Like the
// real shell it sends clicked outside links to the opener ("plugin:opener|open_url").
export function mockShell(config) {
  const state = {
    account: config.account,
    routes: config.routes || {},
    commands: config.commands || {},
    calls: [],
    nextChannel: 1,
    nextEvent: 1,
    listeners: new Map(),
  };
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = state.nextChannel++;
      this.onmessage = onmessage || (() => {});
    }
    get id() {
      return this.#id;
    }
    toJSON() {
      return `__CHANNEL__:${this.#id}`;
    }
  }

  const scripted = {
    'plugin:app|version': () => '0.1.7',
    'plugin:event|listen': (a) => {
      const id = state.nextEvent++;
      state.listeners.set(id, { event: a.event, channel: a.handler });
      return id;
    },
    'plugin:event|unlisten': (a) => {
      state.listeners.delete(a.eventId);
      return null;
    },
    account_status: () => state.account,
    account_sign_in: () => (state.account = { user: null, access: { state: 'signing_in' } }),
    account_cancel_sign_in: () => (state.account = { user: null, access: { state: 'signed_out', reason: 'cancelled' } }),
    account_retry: () => state.account,
    account_sign_out: () => (state.account = { user: null, access: { state: 'signed_out', reason: 'signed_out' } }),
    keychain_retry: () => state.account,
    app_call: (a) => {
      const r = state.routes[a.path];
      if (r === undefined) return { status: 501, body: { error: 'unavailable' } };
      return typeof r === 'function' ? r(a.body) : r;
    },
    'plugin:opener|open_url': () => null,
    exams_list: () => ({ online: true, exams: [], installed_only: [] }),
    update_pending: () => null,
  };

  async function invoke(cmd, args, options) {
    state.calls.push({ cmd, args: args instanceof Uint8Array || args instanceof ArrayBuffer ? '[bytes]' : clone(args), headers: options?.headers });
    await new Promise((r) => setTimeout(r, config.latencyMs || 0));
    const custom = state.commands[cmd];
    if (custom) {
      if (custom.reject !== undefined) throw custom.reject;
      if ('result' in custom) {
        if (custom.account) state.account = custom.result;
        return clone(custom.result);
      }
    }
    const f = scripted[cmd];
    if (!f) throw `command ${cmd} not allowed`;
    return clone(f(args ?? {}));
  }

  function listen(event, handler) {
    const channel = new Channel((message) => handler(message.payload));
    return invoke('plugin:event|listen', { event, handler: channel }).then((eventId) => () =>
      invoke('plugin:event|unlisten', { event, eventId }).then(() => undefined),
    );
  }

  let seq = 0;
  function emit(event, payload) {
    if (event === 'account-status') state.account = payload;
    for (const l of state.listeners.values()) {
      if (l.event === event) l.channel.onmessage({ event, payload: clone(payload), seq: seq++ });
    }
  }

  // The shell's link interception, as the real shell injects it: a primary click on a target="_blank"
  // link, or any link clicked with Control or Shift, goes to the opener for http, https, mailto and
  // tel addresses; only the web view's navigation is prevented, the page's handlers still run.
  window.addEventListener(
    'click',
    (ev) => {
      if (ev.defaultPrevented) return;
      const link = ev.target && ev.target.closest ? ev.target.closest('a[href]') : null;
      if (!link) return;
      const plain = ev.button === 0 && !ev.metaKey && !ev.altKey && link.target === '_blank';
      if (!plain && !ev.ctrlKey && !ev.shiftKey) return;
      const url = String(link.href);
      if (!/^(https?:|mailto:|tel:)/i.test(url)) return;
      ev.preventDefault();
      invoke('plugin:opener|open_url', { url }).catch(() => {});
    },
    true,
  );

  Object.defineProperty(window, '__TELV_SHELL__', { value: true });
  Object.defineProperty(window, '__TELV__', { value: Object.freeze({ invoke, Channel, listen }) });
  window.__mock = {
    calls: state.calls,
    emit,
    listening: (event) => [...state.listeners.values()].filter((l) => l.event === event).length,
    setRoute: (p, r) => {
      state.routes[p] = r;
    },
    setAccount: (a) => {
      state.account = a;
    },
  };
  for (const [k, v] of Object.entries(config.localStorage || {})) localStorage.setItem(k, v);
}

// The init script for page.addInitScript: the mock with its configuration.
export function mockShellScript(config) {
  return `(${mockShell.toString()})(${JSON.stringify(config)});`;
}
