import { describe, expect, it, vi } from "vitest";
import { pickStoreFile, STORE_PATTERNS } from "./storeFile";

describe("pickStoreFile", () => {
  it("asks the shell's file dialog for a store, then all files", async () => {
    const invoke = vi.fn(async () => "/home/u/client.p12");
    expect(await pickStoreFile(invoke, "Truststore")).toBe("/home/u/client.p12");
    expect(invoke).toHaveBeenCalledWith("dialog_open_file", {
      title: "Truststore",
      filters: [
        { name: expect.any(String), patterns: STORE_PATTERNS },
        { name: expect.any(String), patterns: ["*"] },
      ],
    });
  });

  it.each([[null], [""], [["/a", "/b"]], [42]])("answer %j is no choice", async (answer) => {
    expect(await pickStoreFile(async () => answer, "t")).toBeNull();
  });

  it("passes the shell's refusal on", async () => {
    const refused = pickStoreFile(
      async () => Promise.reject("Command dialog_open_file not allowed by ACL"),
      "t",
    );
    await expect(refused).rejects.toBe("Command dialog_open_file not allowed by ACL");
  });
});
