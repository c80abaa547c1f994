import { describe, expect, it, vi } from "vitest";
import {
  checkOutputFolder,
  customizeOutputRoot,
  openOutputRoot,
  type StorageDeps,
} from "./storageActions";

// The shell's side is a recorded stand-in: each command answers or fails as the row says.
function deps(
  picked: string | null,
  answers: Record<string, () => Promise<unknown>> = {},
  insideShell = true,
  outputRoot = "",
) {
  const calls: [string, unknown][] = [];
  let root = outputRoot;
  const d: StorageDeps = {
    insideShell,
    invoke: vi.fn(async (name: string, args?: Record<string, unknown>) => {
      calls.push([name, args]);
      return (answers[name] ?? (async () => null))();
    }),
    pickFolder: vi.fn(async () => picked),
    outputRoot: () => root,
    setOutputRoot: (path) => (root = path),
  };
  return { d, calls, root: () => root };
}

describe("customize", () => {
  it.each([
    [
      "accepted",
      "/data/out",
      {},
      [["set_output_root", { outputDir: "/data/out" }]],
      "/data/out",
      undefined,
    ],
    ["cancelled", null, {}, [], "/old", undefined],
    [
      "refused by the shell",
      "/etc",
      { set_output_root: () => Promise.reject("Output location must be a folder") },
      [["set_output_root", { outputDir: "/etc" }]],
      "/old",
      "Output location must be a folder",
    ],
    ["picker failed", undefined, {}, [], "/old", "no dialog"],
  ])("%s", async (_name, picked, answers, calls, root, failure) => {
    const t = deps(picked ?? null, answers, true, "/old");
    if (picked === undefined) t.d.pickFolder = () => Promise.reject("no dialog");
    // A failure is handed back for the dialog to show.
    await expect(customizeOutputRoot(t.d, "Customize")).resolves.toBe(failure);
    expect(t.calls).toEqual(calls);
    expect(t.root()).toBe(root);
  });

  it("does nothing outside the shell", async () => {
    const t = deps("/x", {}, false);
    await customizeOutputRoot(t.d, "Customize");
    expect(t.d.pickFolder).not.toHaveBeenCalled();
    expect(t.calls).toEqual([]);
  });
});

describe("open folder", () => {
  it.each([
    ["the chosen folder", "/data/out", {}, [["open_path", { path: "/data/out" }]], undefined],
    [
      "the default when none is chosen",
      "",
      { get_default_output_root: async () => "/home/u/Downloads/Ravlin" },
      [
        ["get_default_output_root", undefined],
        ["open_path", { path: "/home/u/Downloads/Ravlin" }],
      ],
      undefined,
    ],
    [
      "nothing more when the default fails",
      "",
      { get_default_output_root: () => Promise.reject("no config directory") },
      [["get_default_output_root", undefined]],
      "no config directory",
    ],
  ])("opens %s", async (_name, root, answers, calls, failure) => {
    const t = deps(null, answers, true, root);
    await expect(openOutputRoot(t.d)).resolves.toBe(failure);
    expect(t.calls).toEqual(calls);
  });

  it("does nothing outside the shell", async () => {
    const t = deps(null, {}, false, "/data/out");
    await openOutputRoot(t.d);
    expect(t.calls).toEqual([]);
  });
});

describe("checking a typed folder", () => {
  it.each([
    ["nothing typed", "  ", null, { state: "empty" }, []],
    [
      "a usable folder, as the shell names it",
      " /data/out/../out ",
      async () => "/data/out",
      { state: "usable", path: "/data/out" },
      [["check_output_root", { outputDir: "/data/out/../out" }]],
    ],
    [
      "a refused folder, with the shell's failure",
      "/etc/passwd",
      () => Promise.reject("Output location must be a folder"),
      { state: "refused", failure: "Output location must be a folder" },
      [["check_output_root", { outputDir: "/etc/passwd" }]],
    ],
  ])("%s", async (_name, typed, answer, check, calls) => {
    const t = deps(null, answer ? { check_output_root: answer } : {});
    await expect(checkOutputFolder(t.d.invoke, typed)).resolves.toEqual(check);
    expect(t.calls).toEqual(calls);
    expect(t.root()).toBe("");
  });
});
