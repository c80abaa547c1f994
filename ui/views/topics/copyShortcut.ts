interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
}

// Focus inside any of these keeps the browser's own copy of the selected text.
function isTextEntry(element: Element | null): boolean {
  if (!element) return false;
  const tag = element.tagName;
  return (
    tag === "INPUT" || tag === "TEXTAREA" || (element as HTMLElement).isContentEditable === true
  );
}

/** Ctrl+C or Cmd+C ("c" in lower case) while the focus is outside text inputs. */
export function isCopyShortcut(event: KeyPress, focused: Element | null): boolean {
  return (event.ctrlKey || event.metaKey) && event.key === "c" && !isTextEntry(focused);
}
