/**
 * Items whose name contains the search text, ignoring case and blanks around the text; all
 * items when the text is blank. Keeps the list order.
 */
export function filterByName<T>(
  items: readonly T[],
  search: string,
  nameOf: (item: T) => string,
): T[] {
  const query = search.trim().toLowerCase();
  if (!query) return [...items];
  return items.filter((item) =>
    String(nameOf(item) ?? "")
      .toLowerCase()
      .includes(query),
  );
}
