import { describe, expect, it } from "vitest";
import { filterByName } from "./listFilter";

const names = ["orders", "payments-consumer", "audit.ORDERS.v2", "users"];
const same = (s: string) => s;

describe("filterByName", () => {
  it.each([
    ["", names],
    ["   ", names],
    ["  ORD ", ["orders", "audit.ORDERS.v2"]],
    ["  PAY", ["payments-consumer"]],
    ["-con", ["payments-consumer"]],
    ["zzz", []],
  ])("search %j lists %j", (search, expected) => {
    expect(filterByName(names, search, same)).toEqual(expected);
  });

  it("searches by the given name of a record", () => {
    const groups = [{ groupId: "a-1" }, { groupId: "b-2" }];
    expect(filterByName(groups, "B", (g) => g.groupId)).toEqual([{ groupId: "b-2" }]);
  });
});
