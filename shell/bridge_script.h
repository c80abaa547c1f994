#pragma once
// The script injected at document start into pages of the page's origin: it defines the bridge
// global and the window's drag region. Runs in the page's world, exempt from its content policy.
namespace ravlin::shell {

inline constexpr const char* kBridgeScript = R"JS((() => {
  if (location.protocol !== 'ravlin:' || location.host !== 'app' || window.__RAVLIN__) return;
  const channels = window.webkit.messageHandlers;
  // A failure is {error, code, ...values}, shaped like the backend's error answers; shown as
  // text, it reads as its sentence.
  const failure = (answer) => {
    const sentence = String(answer.error);
    return Object.freeze(Object.defineProperty(answer, 'toString', { value: () => sentence }));
  };
  const invoke = (name, args) =>
    channels.ravlin
      .postMessage(JSON.stringify({ name: String(name), args: args === undefined ? null : args }))
      .then((reply) => {
        const answer = JSON.parse(reply);
        if ('error' in answer) throw failure(answer);
        return answer.value;
      });
  Object.defineProperty(window, '__RAVLIN__', {
    value: Object.freeze({ invoke }),
    writable: false,
    configurable: false,
  });

  // WebKitGTK has no -webkit-app-region: elements marked data-window-drag move the window.
  const notDraggable = '.no-drag, button, a, input, select, textarea, [contenteditable]';
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    if (!event.target.closest('[data-window-drag]') || event.target.closest(notDraggable)) return;
    event.preventDefault();
    channels.ravlinWindow.postMessage(event.detail === 2 ? 'toggle-maximize' : 'drag');
  }, true);
})();
)JS";

}  // namespace ravlin::shell
