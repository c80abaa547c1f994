import { onBeforeUnmount, ref, watch, type Ref } from "vue";

/** The current width in pixels of the element in `target`, 0 while there is none. */
export function useElementWidth(target: Ref<HTMLElement | undefined>): Ref<number> {
  const width = ref(0);
  const observer =
    typeof ResizeObserver === "undefined"
      ? null
      : new ResizeObserver(([entry]) => (width.value = entry.contentRect.width));
  watch(target, (element, previous) => {
    if (previous) observer?.unobserve(previous);
    if (element) {
      width.value = element.getBoundingClientRect().width;
      observer?.observe(element);
    }
  });
  onBeforeUnmount(() => observer?.disconnect());
  return width;
}
