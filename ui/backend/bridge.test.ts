import { afterEach, describe, expect, it, vi } from "vitest";
import { preferences } from "../preferences";
import { ApiError } from "./apiError";
import { errorText, httpBridge, invoke } from "./bridge";

const TOKEN = "ab".repeat(32);
const served = {
  protocol: "http:",
  hostname: "127.0.0.1",
  hash: `#backend=x&token=y&shell=${TOKEN}`,
};

function answering(status: number, body: unknown) {
  return vi.fn(
    async () => new Response(JSON.stringify(body), { status }),
  ) as unknown as typeof fetch & {
    mock: { calls: [string, RequestInit][] };
  };
}

describe("httpBridge", () => {
  it.each([
    ["no shell token", { ...served, hash: "#backend=x&token=y" }],
    ["a token that is not 64 hex digits", { ...served, hash: "#shell=abc" }],
    ["a page not on loopback", { ...served, hostname: "example.com" }],
    ["a page over https", { ...served, protocol: "https:" }],
  ])("is absent for %s", (_what, where) => {
    expect(httpBridge(where, answering(200, { ok: null }))).toBeNull();
  });

  it("posts the command with the token to the shell's own origin and resolves with its result", async () => {
    const send = answering(200, { ok: { ready: true } });
    const bridge = httpBridge(served, send)!;
    await expect(bridge.invoke("backend_status", { a: 1 })).resolves.toEqual({ ready: true });
    const [url, init] = send.mock.calls[0];
    expect(url).toBe("/shell/invoke");
    expect(init.method).toBe("POST");
    expect((init.headers as Record<string, string>).Authorization).toBe(`Bearer ${TOKEN}`);
    expect(JSON.parse(init.body as string)).toEqual({ cmd: "backend_status", args: { a: 1 } });
  });

  const notFound = { error: "Command x not found", code: "command_not_found", command: "x" };
  const refused = { error: "Missing or wrong shell token", code: "shell_token_refused" };
  it.each([
    ["the shell's failure", answering(200, notFound), notFound],
    ["a refusal", answering(401, refused), refused],
    [
      "an answer that is not JSON",
      vi.fn(async () => new Response("<html>", { status: 502 })),
      { error: "The shell answered 502", code: "shell_answer_unreadable" },
    ],
    [
      "a shell that has stopped",
      vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))),
      { error: "Ravlin has stopped: start it again", code: "shell_stopped" },
    ],
  ])("rejects with %s, as the window's bridge does", async (_what, send, failure) => {
    const bridge = httpBridge(served, send as unknown as typeof fetch)!;
    await expect(bridge.invoke("x")).rejects.toEqual(failure);
  });
});

describe("invoke's failures", () => {
  afterEach(() => {
    delete window.__RAVLIN__;
    preferences.setLang("zh");
  });
  const rejecting = (rejection: unknown) => {
    window.__RAVLIN__ = { invoke: () => Promise.reject(rejection) };
  };
  const failed = async () => invoke("set_output_root", { outputDir: "/x" }).catch((e) => e);
  const inaccessible = {
    error: "Cannot access output folder: No such file or directory",
    code: "output_folder_inaccessible",
    path: "/x",
    reason: "No such file or directory",
  };

  it.each([
    ["zh", inaccessible, "无法打开文件夹 /x：No such file or directory"],
    ["en", inaccessible, "Cannot open the folder /x: No such file or directory"],
    [
      "zh",
      {
        error: "invalid args `path` for command `open_path`: …",
        code: "invalid_arguments",
        command: "open_path",
        argument: "path",
      },
      "调用命令“open_path”时参数“path”无效。",
    ],
    // A code the page does not know, or one without the values its sentence names: the shell's sentence.
    ["zh", { error: "Something odd", code: "shell_failed" }, "Something odd"],
    [
      "zh",
      { error: "Secret store unavailable: x", code: "secret_store_unavailable" },
      "Secret store unavailable: x",
    ],
    // A shell that rejects with its sentence alone.
    ["zh", "Command x not found", "Command x not found"],
  ] as const)("in %s, %j is shown as %j", async (lang, rejection, shown) => {
    preferences.setLang(lang);
    rejecting(rejection);
    const failure = await failed();
    expect(failure).toBeInstanceOf(Error);
    expect(errorText(failure)).toBe(shown);
  });

  it("keep the shell's code, values and English sentence", async () => {
    rejecting(inaccessible);
    const failure = await failed();
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({
      message: inaccessible.error,
      code: "output_folder_inaccessible",
      values: { path: "/x", reason: "No such file or directory" },
    });
  });
});
