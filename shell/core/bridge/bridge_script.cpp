/*
 * Builds the two scripts the shell runs in the app page: the bridge that defines
 * window.__TEVRASOL__, and the one-line scripts that deliver events to it. bridge_script fills the
 * run's token into a fixed JavaScript template. The template sends each page call either as a POST
 * to the ipc scheme or through the web-process extension, and turns the reply into a resolved
 * value or a thrown one. Listeners are kept in the page by event name and id. event_script later
 * reaches them through the hidden __emit method, so it must only be run after bridge_script's
 * script has been injected.
 */
#include "shell/core/bridge/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace shell {
namespace {

// The template runs once per top-level window and does nothing when run again or inside a frame. A
// reply with status 200 resolves the call's promise and any other status rejects it with the
// decoded body. An octet-stream body becomes an ArrayBuffer, and any other body is parsed as JSON,
// with an empty body giving null. readBody sizes its buffer from Content-Length: a declared 100000
// gives one 100000-byte buffer, doubled if more bytes arrive and cut to the bytes received if
// fewer arrive. listen drops its handler again when the shell refuses event.listen.
constexpr std::string_view kScript = R"JS((() => {
  if (window.__TEVRASOL__ || window.top !== window) return;
  const TOKEN = "@TOKEN@";
  // Taken before any page script runs, and the token only ever sits in objects without a
  // prototype: no script (of the page or of a frame) can replace what carries it, or reach it
  // through getters on Object.prototype.
  const fetchNative = window.fetch;
  const apply = Reflect.apply;
  const create = Object.create;
  const decoder = new TextDecoder();
  // A reply body as bytes. The web view hands a body over in small chunks; collecting them
  // into a buffer that grows (as arrayBuffer() and text() do) costs time that rises with the
  // square of the size, so a large body of declared length goes into one buffer of that
  // length. A small one is taken whole: opening a body as a stream costs more than its copies.
  const readBody = async (res) => {
    const declared = res.headers.get("Content-Length");
    const length = declared === null || declared === "" ? NaN : Number(declared);
    if (!Number.isSafeInteger(length) || length < 65536 || !res.body) return new Uint8Array(await res.arrayBuffer());
    const reader = res.body.getReader();
    let out = new Uint8Array(length);
    let at = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      if (at + value.byteLength > out.byteLength) {
        const grown = new Uint8Array(Math.max(out.byteLength * 2, at + value.byteLength));
        grown.set(out.subarray(0, at));
        out = grown;
      }
      out.set(value, at);
      at += value.byteLength;
    }
    return at === out.byteLength ? out : out.subarray(0, at);
  };
  const argsText = (args) => JSON.stringify(args === undefined || args === null ? {} : args);
  // The shell's web-process extension, when the program has it, carries the calls with large
  // replies (a game's bytes, a library's listing): their bodies reach the page as one buffer
  // instead of through the web view's small chunks. It is a function of the window that no
  // script can replace, taken here before any page script runs.
  const native = typeof window.__tevrasolCall === "function" ? window.__tevrasolCall : null;
  // A reply as the page sees it: the value, thrown when the status is not 200.
  const settle = (status, type, body) => {
    let value;
    if (type.startsWith("application/octet-stream")) {
      value = body instanceof Uint8Array ? (body.byteLength === body.buffer.byteLength ? body.buffer : body.slice().buffer) : body;
    } else {
      const text = typeof body === "string" ? body : decoder.decode(body);
      value = text === "" ? null : JSON.parse(text);
    }
    if (status !== 200) throw value;
    return value;
  };
  const callNative = (name, args) => new Promise((resolve, reject) => {
    const done = (status, type, body) => {
      if (status === 0) return reject(new TypeError(body));
      try {
        resolve(settle(status, type, body));
      } catch (e) {
        reject(e);
      }
    };
    apply(native, window, [TOKEN, name, argsText(args), done]);
  });
  const call = async (kind, name, args) => {
    if (native !== null && kind === "command" && (name === "library_read" || name === "library_list")) {
      return callNative(name, args);
    }
    const headers = create(null);
    headers["X-Tevrasol-Kind"] = kind;
    headers["X-Tevrasol-Token"] = TOKEN;
    const init = create(null);
    init.method = "POST";
    init.body = argsText(args);
    init.headers = headers;
    const res = await apply(fetchNative, window, ["ipc://localhost/" + encodeURIComponent(name), init]);
    return settle(res.status, res.headers.get("Content-Type") || "", await readBody(res));
  };
  const listeners = new Map();
  let nextId = 1;
  const bridge = {
    invoke: (command, args) => call("command", command, args),
    service: (operation, args) => call("service", operation, args),
    async listen(event, handler) {
      const id = nextId++;
      let handlers = listeners.get(event);
      if (!handlers) listeners.set(event, (handlers = new Map()));
      handlers.set(id, handler);
      try {
        await call("service", "event.listen", { event, id });
      } catch (e) {
        handlers.delete(id);
        throw e;
      }
      let active = true;
      return async () => {
        if (!active) return;
        active = false;
        handlers.delete(id);
        await call("service", "event.unlisten", { event, id });
      };
    },
    convertFileSrc(path) {
      return "asset://localhost" + String(path).split("/").map(encodeURIComponent).join("/").replace(/^(?!\/)/, "/");
    },
  };
  Object.defineProperty(bridge, "__emit", {
    value(event, payload) {
      const handlers = listeners.get(event);
      if (!handlers) return;
      for (const handler of [...handlers.values()]) {
        try {
          handler(payload);
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
  Object.freeze(bridge);
  Object.defineProperty(window, "__TEVRASOL__", { value: bridge, enumerable: false, configurable: false, writable: false });
})();
)JS";

}  // namespace

// The token goes in as is, inside a double-quoted string of the script, so it must hold no quote,
// backslash or line break.
std::string bridge_script(std::string_view token) {
    std::string script(kScript);
    const std::string_view marker = "@TOKEN@";
    // Only the first marker is replaced; the template holds it once, in the TOKEN constant.
    if (auto at = script.find(marker); at != std::string::npos) script.replace(at, marker.size(), token);
    return script;
}

// Gives, for event "x" and payload {"a":1},
// window.__TEVRASOL__&&window.__TEVRASOL__.__emit("x",{"a":1}); so the call is skipped when the
// bridge is absent. The event name is quoted as a JSON string, with invalid UTF-8 replaced.
// payload_json is inserted unchanged and must already be valid JSON text.
std::string event_script(std::string_view event, const std::string& payload_json) {
    return "window.__TEVRASOL__&&window.__TEVRASOL__.__emit(" +
           nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "," +
           payload_json + ");";
}

}  // namespace shell
