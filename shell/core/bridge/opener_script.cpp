/*
 * Returns a fixed script that listens for clicks on the top-level window only. It finds the link
 * through composedPath, so links inside shadow trees count too. It resolves the address against
 * document.baseURI. It cancels the navigation before looking for the bridge, so without a bridge
 * such a click does nothing.
 */
#include "shell/core/bridge/opener_script.hpp"

namespace shell {

std::string opener_link_script() {
    return R"JS((() => {
  if (window.top !== window) return;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = e.composedPath().find((el) => el instanceof Element && el.matches("a[href], area[href]"));
    if (!link) return;
    const href = link.href;
    if (!href) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    const bridge = window.__TEVRASOL__;
    if (bridge) bridge.service("opener.openUrl", { url: url.href }).catch((err) => console.error("openUrl failed", err));
  });
})();
)JS";
}

}  // namespace shell
