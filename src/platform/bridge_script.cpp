/*
 * Builds the JavaScript that joins the page to the native side: the start script with its markers
 * filled in, and the call that delivers channel messages. In the script, invoke posts JSON or raw
 * bytes with the key header and resolves to the parsed answer, or rejects with it when the status
 * is not a success. A Channel among the arguments is written as "__CHANNEL__:" and its id, and
 * __deliver later finds it by that id. Messages run in sequence order: if 2 arrives after 0, it is
 * held until 1 has run.
 */
#include "platform/bridge_script.h"

#include <nlohmann/json.hpp>

#include <string>

namespace telv::platform {
namespace {

// Everything the script uses after the page's own scripts have run is captured here, at document
// start, so that a page that replaces fetch, JSON or Object methods cannot see the key. Objects
// handed to fetch have no prototype, so getters planted on Object.prototype never see them.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  var KEY = "@KEY@";
  var BACKEND = @BACKEND@;
  var START_THEME = @THEME@;
  var ENDPOINT = "ipc://localhost/";
  var fetch_ = window.fetch.bind(window);
  var stringify = JSON.stringify, parse = JSON.parse, keys = Object.keys, freeze = Object.freeze;
  var define = Object.defineProperty, isView = ArrayBuffer.isView, AB = ArrayBuffer;
  var encode = encodeURIComponent, Str = String, MapC = Map;
  var report = typeof reportError === "function" ? reportError : function (e) { console.error(e); };

  var channels = new MapC();
  // Each page load numbers its channels from a random start, so that messages still on their
  // way to a channel of the previous page never reach a channel of this one.
  var nextChannel = crypto.getRandomValues(new Uint32Array(1))[0] * 65536 + 1;

  class Channel {
    #id;
    constructor(onmessage) {
      this.#id = nextChannel++;
      this.onmessage = typeof onmessage === "function" ? onmessage : function () {};
      channels.set(this.#id, { channel: this, next: 0, held: new MapC() });
    }
    get id() { return this.#id; }
    toJSON() { return "__CHANNEL__:" + this.#id; }
  }

  function run(state, message) {
    try { state.channel.onmessage(message); } catch (e) { report(e); }
  }

  // Messages carry per-channel sequence numbers; anything that arrives early waits for its turn.
  function deliver(batch) {
    for (var i = 0; i < batch.length; i++) {
      var m = batch[i];
      var state = channels.get(m[0]);
      if (!state) continue;
      if (m[1] !== state.next) { state.held.set(m[1], m[2]); continue; }
      state.next++;
      run(state, m[2]);
      while (state.held.has(state.next)) {
        var held = state.held.get(state.next);
        state.held.delete(state.next);
        state.next++;
        run(state, held);
      }
    }
  }

  function invoke(cmd, args, options) {
    var headers = { __proto__: null };
    var body;
    if (args instanceof AB || isView(args)) {
      body = args;
      headers["Content-Type"] = "application/octet-stream";
    } else {
      body = stringify(args === undefined ? {} : args);
      headers["Content-Type"] = "application/json";
    }
    if (options && options.headers) {
      var names = keys(options.headers);
      for (var i = 0; i < names.length; i++) {
        var name = Str(names[i]);
        if (name.toLowerCase() === "telv-invoke-key" || name.toLowerCase() === "content-type") continue;
        headers[name] = Str(options.headers[names[i]]);
      }
    }
    headers["Telv-Invoke-Key"] = KEY;
    var init = { __proto__: null, method: "POST", body: body, headers: headers };
    return fetch_(ENDPOINT + encode(Str(cmd)), init).then(function (response) {
      return response.text().then(function (text) {
        var value;
        try { value = parse(text); } catch (e) { value = text; }
        if (response.ok) return value;
        throw value;
      });
    });
  }

  function listen(event, handler) {
    var channel = new Channel(function (message) { handler(message.payload); });
    return invoke("plugin:event|listen", { event: event, handler: channel }).then(function (id) {
      return function () {
        return invoke("plugin:event|unlisten", { event: event, eventId: id }).then(function () {
          channels.delete(channel.id);
        });
      };
    });
  }

  var api = { invoke: invoke, Channel: Channel, listen: listen };
  define(api, "__deliver", { value: deliver, enumerable: false });
  define(window, "__TELV__", { value: freeze(api), enumerable: false, writable: false, configurable: false });
  define(window, "__TELV_SHELL__", { value: true, enumerable: false, writable: false, configurable: false });
  // The hosted backend's origin: the page loads announcement banners from there.
  define(window, "__TELV_BACKEND_ORIGIN__", { value: BACKEND, enumerable: false, writable: false, configurable: false });
  // The theme the window opened in: the page keeps to it until it has read the user's settings.
  define(window, "__TELV_START_THEME__", { value: START_THEME, enumerable: false, writable: false, configurable: false });

  // External links open with the system: a primary click on a target="_blank" link, or any link
  // clicked with Control or Shift, for http, https, mailto and tel addresses only. Only the web
  // view's own navigation is prevented: the click still reaches the page, whose handlers (a menu
  // that closes after its item) must run as they would anywhere else.
  window.addEventListener("click", function (ev) {
    if (ev.defaultPrevented) return;
    var target = ev.target;
    var link = target && target.closest ? target.closest("a[href]") : null;
    if (!link) return;
    var plain = ev.button === 0 && !ev.metaKey && !ev.altKey && link.target === "_blank";
    if (!plain && !ev.ctrlKey && !ev.shiftKey) return;
    var url = Str(link.href);
    if (!/^(https?:|mailto:|tel:)/i.test(url)) return;
    ev.preventDefault();
    invoke("plugin:opener|open_url", { url: url }).catch(report);
  }, true);
})();
)JS";

}  // namespace

// The key is pasted as it is between the quotes already in the script, so it must hold no quote,
// backslash or line break. Each marker must occur in kScript with exactly this spelling: the
// result of find is not tested, and replace throws std::out_of_range when the marker is absent.
std::string bridge_script(std::string_view key, std::string_view backend_origin, std::string_view start_theme) {
  // Works on a copy, so the template keeps its markers and a later call can fill in another key.
  std::string out(kScript);
  // The 5 is the marker's length with both "@" signs, and must change with it. Each search starts
  // at the beginning of the script, so a value put in early must not contain a marker that is
  // filled later.
  out.replace(out.find("@KEY@"), 5, key);
  // A JSON string is a JavaScript string literal: the origin cannot end the literal early.
  const std::string origin = nlohmann::json(std::string(backend_origin)).dump();
  // This marker has no quotes around it in the script because dump adds them: the origin abc goes
  // in as "abc", and a quote inside it is escaped. dump throws when the origin is not valid UTF-8.
  out.replace(out.find("@BACKEND@"), 9, origin);
  // Only the exact text "light" gives the light theme; "Light", an empty string or anything else
  // gives dark. The caller's text itself never enters the script, so it needs no escaping.
  out.replace(out.find("@THEME@"), 7, start_theme == "light" ? "\"light\"" : "\"dark\"");
  return out;
}

// The batch is pasted in as an array literal, so it must be complete, valid JSON; nothing here
// checks it. The batch [[7,0,"hi"]] becomes a __deliver call that hands "hi" to channel 7 if that
// channel is still waiting for its message 0. Triples for a channel the page does not know are
// skipped by the script.
std::string bridge_delivery_call(std::string_view batch_json) {
  // The test before "&&" makes the call do nothing in a document where the start script has not
  // run, instead of raising an error there.
  std::string out = "window.__TELV__&&window.__TELV__.__deliver(";
  out.append(batch_json);
  out.append(");");
  return out;
}

}  // namespace telv::platform
