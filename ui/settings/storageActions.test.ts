import { describe, expect, it, vi } from "vitest";
import { customizeOutputRoot, openOutputRoot, type StorageDeps } from "./storageActions";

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
    ["accepted", "/data/out", {}, [["set_output_root", { outputDir: "/data/out" }]], "/data/out"],
    ["cancelled", null, {}, [], "/old"],
    [
      "refused by the shell",
      "/etc",
      { set_output_root: () => Promise.reject("Output location must be a folder") },
      [["set_output_root", { outputDir: "/etc" }]],
      "/old",
    ],
    ["picker failed", undefined, {}, [], "/old"],
  ])("%s", async (_name, picked, answers, calls, root) => {
    const t = deps(picked ?? null, answers, true, "/old");
    if (picked === undefined) t.d.pickFolder = () => Promise.reject("no dialog");
    await expect(customizeOutputRoot(t.d, "Customize")).resolves.toBeUndefined();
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
    ["the chosen folder", "/data/out", {}, [["open_path", { path: "/data/out" }]]],
    [
      "the default when none is chosen",
      "",
      { get_default_output_root: async () => "/home/u/Downloads/Ravlin" },
      [
        ["get_default_output_root", undefined],
        ["open_path", { path: "/home/u/Downloads/Ravlin" }],
      ],
    ],
    [
      "nothing more when the default fails",
      "",
      { get_default_output_root: () => Promise.reject("no config directory") },
      [["get_default_output_root", undefined]],
    ],
  ])("opens %s", async (_name, root, answers, calls) => {
    const t = deps(null, answers, true, root);
    await expect(openOutputRoot(t.d)).resolves.toBeUndefined();
    expect(t.calls).toEqual(calls);
  });

  it("does nothing outside the shell", async () => {
    const t = deps(null, {}, false, "/data/out");
    await openOutputRoot(t.d);
    expect(t.calls).toEqual([]);
  });
});
