import { describe, expect, it } from "vitest";
import { formatCount } from "../../format";

describe("formatCount", () => {
  const grouped = (n: number) => new Intl.NumberFormat().format(n);
  it.each([
    [1234567, grouped(1234567)],
    [0, "0"],
    [-5, grouped(-5)],
  ])("%s is grouped by the default locale", (value, shown) => {
    expect(formatCount(value)).toBe(shown);
  });

  it.each([["1234"], [null], [undefined], [Number.NaN], [Infinity], [{}], [true]])(
    '%s is not a count and shows "-"',
    (value) => {
      expect(formatCount(value)).toBe("-");
    },
  );

  it("uses grouping separators for large counts", () => {
    expect(formatCount(1234567)).not.toBe("1234567");
  });
});
