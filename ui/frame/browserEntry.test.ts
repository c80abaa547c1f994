import { describe, expect, it } from "vitest";
import { missingBrowserAddress } from "./browserEntry";

const token = "ab".repeat(32);
const noEnv = {} as ImportMetaEnv;

describe("missingBrowserAddress", () => {
  it.each([
    ["bare bookmark", false, "", noEnv, true],
    ["fragment without a token", false, "#backend=http%3A%2F%2F127.0.0.1%3A8080", noEnv, true],
    [
      "address the program prints",
      false,
      `#backend=http%3A%2F%2F127.0.0.1%3A8080&token=${token}`,
      noEnv,
      false,
    ],
    [
      "development token from the build",
      false,
      "",
      { VITE_RAVLIN_DEV_TOKEN: token } as ImportMetaEnv,
      false,
    ],
    ["inside the window", true, "", noEnv, false],
  ])("%s", (_case, shell, hash, env, expected) => {
    expect(missingBrowserAddress(shell, hash, env)).toBe(expected);
  });
});
