// Counts follow the digit grouping of the web view's default locale (the operating system's),
// not the interface language the user picked.
const grouping = new Intl.NumberFormat(undefined, { maximumFractionDigits: 20 })

/** A finite number with locale digit grouping; anything else (a numeric string included) is "-". */
export function formatCount(value: unknown): string {
  return typeof value === 'number' && Number.isFinite(value) ? grouping.format(value) : '-'
}
