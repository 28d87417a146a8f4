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
    // Calls of commands configured { deferred: true }, waiting for the test to settle them.
    deferred: [],
    // Every channel the page made, by id, as the real shell keeps them to route messages.
    channels: new Map(),
  };
  const clone = (v) => (v === undefined ? undefined : JSON.parse(JSON.stringify(v)));

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = state.nextChannel++;
      this.onmessage = onmessage || (() => {});
      state.channels.set(this.#id, this);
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
    // Cancelling a stream ends the scripted messages still to come, as the native side aborts it.
    tutor_cancel: () => {
      stopCalls((c) => c.cmd === 'tutor_turn');
      return null;
    },
    duel_cancel: (a) => {
      stopCalls((c) => c.cmd === 'duel_events' && c.args?.body?.token === a.token);
      return null;
    },
  };

  function stopCalls(match) {
    for (const c of state.calls) {
      if (!match(c) || c.stopped) continue;
      c.stopped = true;
      clearTimeout(c.timer);
      if (c.release) c.release();
    }
  }

  // Sends `message` into channel `id` as the native side would; false when no such channel exists.
  function send(id, message) {
    const ch = state.channels.get(Number(id));
    if (!ch) return false;
    try {
      ch.onmessage(clone(message));
    } catch (e) {
      setTimeout(() => {
        throw e;
      });
    }
    return true;
  }

  // The channels passed as arguments of one call, by argument name.
  function channelArgs(args) {
    const out = {};
    if (args && typeof args === 'object' && !(args instanceof Uint8Array) && !(args instanceof ArrayBuffer)) {
      for (const [k, v] of Object.entries(args)) if (v instanceof Channel) out[k] = v.id;
    }
    return out;
  }

  // A scripted play: [{ channel: 'events', delayMs, message }], each delay counted from the previous
  // message. Resolves once every message was sent (or the play was stopped by `stopPlays`).
  function play(steps, channels, call) {
    return new Promise((resolve) => {
      call.release = resolve;
      let i = 0;
      const next = () => {
        if (call.stopped || i >= steps.length) return resolve();
        const step = steps[i++];
        call.timer = setTimeout(() => {
          if (call.stopped) return resolve();
          const id = channels[step.channel || 'events'];
          if (id !== undefined) send(id, step.message);
          next();
        }, step.delayMs || 0);
      };
      next();
    });
  }

  async function invoke(cmd, args, options) {
    const channels = channelArgs(args);
    const call = { cmd, args: args instanceof Uint8Array || args instanceof ArrayBuffer ? '[bytes]' : clone(args), headers: options?.headers, channels, at: performance.now() };
    state.calls.push(call);
    await new Promise((r) => setTimeout(r, config.latencyMs || 0));
    const custom = state.commands[cmd];
    if (custom && custom.play) {
      // Messages flow into the call's channels; the reply comes after them unless `replyFirst`.
      const played = play(custom.play, channels, call);
      if (!custom.replyFirst) await played;
    }
    if (custom) {
      if (custom.deferred) return new Promise((resolve, reject) => state.deferred.push({ cmd, resolve, reject }));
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
  // The backend's origin, handed over beside the flag as the real shell does.
  Object.defineProperty(window, '__TELV_BACKEND_ORIGIN__', { value: config.backendOrigin ?? 'https://backend.telv.invalid' });
  // The theme the window opened in, when the test gives one.
  if (config.startTheme) Object.defineProperty(window, '__TELV_START_THEME__', { value: config.startTheme });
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
    pending: (cmd) => state.deferred.filter((d) => d.cmd === cmd).length,
    // Channels: `send(id, message)` delivers one message; `channelOf(cmd, arg, nth)` is the id of the
    // channel passed as `arg` to the nth call (default: the latest) of `cmd`; `setCommand` scripts a
    // command ({ result }, { reject }, { deferred }, and { play: [...], replyFirst } for channels);
    // `stopPlays(cmd)` ends the scripted messages still to come for `cmd`.
    send,
    channelOf: (cmd, arg = 'events', nth = -1) => {
      const calls = state.calls.filter((c) => c.cmd === cmd);
      const c = calls.at(nth);
      return c ? c.channels[arg] : undefined;
    },
    setCommand: (cmd, reply) => {
      state.commands[cmd] = reply;
    },
    stopPlays: (cmd) => stopCalls((c) => c.cmd === cmd),
    // Settles the oldest waiting call of `cmd` with { result } or { reject }.
    settle: (cmd, outcome) => {
      const i = state.deferred.findIndex((d) => d.cmd === cmd);
      if (i < 0) return false;
      const [d] = state.deferred.splice(i, 1);
      if ('reject' in outcome) d.reject(outcome.reject);
      else d.resolve(clone(outcome.result));
      return true;
    },
  };
  for (const [k, v] of Object.entries(config.localStorage || {})) localStorage.setItem(k, v);
}

// The init script for page.addInitScript: the mock with its configuration.
export function mockShellScript(config) {
  return `(${mockShell.toString()})(${JSON.stringify(config)});`;
}
