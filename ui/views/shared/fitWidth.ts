// Widths taken from the texts a control shows, so a label is never cut in either language.

// A select's side padding (12 px each side), its arrow (14 px) and the gap before it.
const SELECT_CHROME_PX = 46;
const SELECT_FONT_PX = 14;
// A small table cell's side padding (12 px each side), its border, and room for rounding.
const CELL_CHROME_PX = 30;
const CELL_FONT_PX = 12;

let canvas: HTMLCanvasElement | null = null;

function textPixels(text: string, fontPx: number, weight = 400): number {
  canvas ??= document.createElement("canvas");
  const context = canvas.getContext("2d");
  // Without a canvas (unit tests) a generous estimate still keeps the text whole.
  if (!context) return text.length * fontPx;
  const family = getComputedStyle(document.body).fontFamily || "sans-serif";
  context.font = `${weight} ${fontPx}px ${family}`;
  return context.measureText(text).width;
}

/** CSS width of a select whose options read `labels`. */
export function selectWidth(labels: readonly string[]): string {
  const widest = Math.max(0, ...labels.map((l) => textPixels(l, SELECT_FONT_PX)));
  return `${Math.ceil(widest) + SELECT_CHROME_PX}px`;
}

/**
 * Pixel width of a small table's column that shows `header` and `cells` whole, plus `extra`
 * pixels for what surrounds the text (a tag's padding, buttons). For tables whose layout is
 * fixed (a table with a maximum height always is).
 */
export function columnWidth(header: string, cells: readonly string[] = [], extra = 0): number {
  const widest = Math.max(
    textPixels(header, CELL_FONT_PX, 700),
    ...cells.map((c) => textPixels(c, CELL_FONT_PX) + extra),
  );
  return Math.ceil(widest) + CELL_CHROME_PX;
}
