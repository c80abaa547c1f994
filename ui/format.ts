const grouping = new Intl.NumberFormat();

/** A count with the digit grouping of the system's locale; "-" for anything but a number. */
export function formatCount(value: unknown): string {
  return typeof value === "number" && Number.isFinite(value) ? grouping.format(value) : "-";
}
