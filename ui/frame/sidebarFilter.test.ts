import { describe, expect, it } from "vitest";
import { filterProfiles } from "./sidebarFilter";

const profiles = [
  { name: "Local Dev", bootstrapServers: "localhost:9092" },
  { name: "Payments PROD", bootstrapServers: "kafka-1.prod:9093,kafka-2.prod:9093" },
  { name: "   ", bootstrapServers: "10.0.0.5:9092" },
];

describe("filterProfiles", () => {
  it.each([
    ["", ["Local Dev", "Payments PROD", "   "]],
    ["   ", ["Local Dev", "Payments PROD", "   "]],
    ["  local  ", ["Local Dev"]],
    ["payments prod", ["Payments PROD"]],
    ["PROD:9093", ["Payments PROD"]],
    ["0.5:90", ["   "]],
    [":9092", ["Local Dev", "   "]],
    ["nothing-like-this", []],
  ])("query %j lists %j in store order", (query, names) => {
    expect(filterProfiles(profiles, query).map((p) => p.name)).toEqual(names);
  });
});
