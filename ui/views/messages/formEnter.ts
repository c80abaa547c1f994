/**
 * Whether Enter pressed in the query form should run the query. A select keeps its Enter
 * (it opens the list and picks the highlighted option), a button its own click, and Enter that
 * ends an input method's composition (typing Chinese, say) only confirms the characters.
 */
export function enterRunsQuery(event: KeyboardEvent): boolean {
  if (event.isComposing || event.keyCode === 229) return false;
  if (event.shiftKey || event.ctrlKey || event.altKey || event.metaKey) return false;
  const target = event.target;
  if (target instanceof Element && target.closest(".el-select, button")) return false;
  return true;
}
