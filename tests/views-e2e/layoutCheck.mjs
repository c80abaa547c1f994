// Whether the named elements of a screen can be seen and reached as they are drawn: inside the
// window, not under another element, not clipped by a scrolling box that would have to be
// scrolled sideways, and, where asked, with their text neither cut off nor wrapped.

/**
 * One named part of a screen. `css` may match several elements; `first` limits how many of
 * them are checked (long lists only need their head). `whole` fails a text cut off by its box
 * (labels, buttons, tags: data such as long names may end in an ellipsis), `oneLine` a text that
 * wraps. `optional` parts are checked only when present.
 * @typedef {{ name: string, css: string, first?: number, whole?: boolean, oneLine?: boolean,
 *   optional?: boolean }} Part
 */

/**
 * Returns one sentence per problem found on the page, empty when every part fits.
 * @param {import("playwright-core").Page} page
 * @param {Part[]} parts
 */
export async function layoutProblems(page, parts) {
  return page.evaluate((parts) => {
    const problems = [];
    const describe = (el) => {
      if (!el) return "nothing (outside the window)";
      const cls = typeof el.className === "string" ? el.className.trim().split(/\s+/)[0] : "";
      const text = (el.innerText || "").trim().replace(/\s+/g, " ").slice(0, 24);
      return `<${el.tagName.toLowerCase()}${cls ? "." + cls : ""}>${text ? ` "${text}"` : ""}`;
    };
    // Text that is clipped by its own box (an ellipsis, or overflow: hidden).
    const clipsText = (el) => {
      const style = getComputedStyle(el);
      if (style.overflowX === "visible") return false;
      if (el.tagName === "INPUT" || el.tagName === "TEXTAREA") return false;
      return el.scrollWidth > el.clientWidth + 1 && (el.innerText || "").trim() !== "";
    };
    // The lines its text takes: the line boxes of every text inside it.
    const lineCount = (el) => {
      const bottoms = new Set();
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      const range = document.createRange();
      for (let text = walker.nextNode(); text; text = walker.nextNode()) {
        if (!text.data.trim()) continue;
        range.selectNodeContents(text);
        for (const r of range.getClientRects()) if (r.width > 0) bottoms.add(Math.round(r.bottom));
      }
      return bottoms.size;
    };
    for (const part of parts) {
      let found = [...document.querySelectorAll(part.css)].filter(
        (el) => el.getClientRects().length > 0,
      );
      if (!found.length) {
        if (!part.optional) problems.push(`${part.name}: not shown (${part.css})`);
        continue;
      }
      if (part.first) found = found.slice(0, part.first);
      for (const el of found) {
        // Scrolling down to an element is fine (the scroll bar is there to see); scrolling
        // sideways is not, so every box is put back to its left edge before looking.
        el.scrollIntoView({ block: "nearest", inline: "nearest" });
        for (let box = el.parentElement; box; box = box.parentElement) {
          if (box.scrollLeft) {
            box.scrollLeft = 0;
            box.dispatchEvent(new Event("scroll"));
          }
        }
        const label = `${part.name} ${describe(el)}`;
        const r = el.getBoundingClientRect();
        if (r.width < 1 || r.height < 1) {
          problems.push(`${label}: has no size`);
          continue;
        }
        if (
          r.left < -0.5 ||
          r.top < -0.5 ||
          r.right > innerWidth + 0.5 ||
          r.bottom > innerHeight + 0.5
        ) {
          problems.push(
            `${label}: outside the ${innerWidth}x${innerHeight} window (x ${Math.round(r.left)}..${Math.round(r.right)}, y ${Math.round(r.top)}..${Math.round(r.bottom)})`,
          );
          continue;
        }
        const inset = Math.min(3, r.width / 2, r.height / 2);
        const y = r.top + r.height / 2;
        for (const [where, x] of [
          ["left edge", r.left + inset],
          ["middle", r.left + r.width / 2],
          ["right edge", r.right - inset],
        ]) {
          const hit = document.elementFromPoint(x, y);
          if (!hit || !(el === hit || el.contains(hit))) {
            problems.push(`${label}: its ${where} lies under ${describe(hit)}`);
            break;
          }
        }
        const clipped =
          part.whole &&
          [el, ...el.querySelectorAll("*")].find(
            (inner) => inner.getClientRects().length > 0 && clipsText(inner),
          );
        if (clipped) {
          problems.push(`${label}: text cut off in ${describe(clipped)}`);
        }
        if (part.oneLine && lineCount(el) > 1) problems.push(`${label}: its text wraps`);
      }
    }
    return problems;
  }, parts);
}
