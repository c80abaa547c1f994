import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { appVersion } from "./version";

const read = (name: string) => readFileSync(new URL(name, import.meta.url), "utf8");

describe("the version number", () => {
  const version = read("../VERSION").trim();

  it("is a plain major.minor.patch number", () => {
    expect(version).toMatch(/^\d+\.\d+\.\d+$/);
  });

  it("is the one the page is built with and the one its packages declare", () => {
    const lock = JSON.parse(read("package-lock.json"));
    expect({
      page: appVersion,
      package: JSON.parse(read("package.json")).version,
      lock: lock.version,
      lockRoot: lock.packages[""].version,
    }).toEqual({ page: version, package: version, lock: version, lockRoot: version });
  });
});
