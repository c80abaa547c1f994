import { describe, expect, it, vi } from "vitest";
import { httpBridge } from "./bridge";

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

  it.each([
    [
      "the shell's error text",
      answering(200, { error: "Command x not found" }),
      "Command x not found",
    ],
    [
      "a refusal",
      answering(401, { error: "Missing or wrong shell token" }),
      "Missing or wrong shell token",
    ],
    [
      "an answer that is not JSON",
      vi.fn(async () => new Response("<html>", { status: 502 })),
      "The shell answered 502",
    ],
    [
      "a shell that has stopped",
      vi.fn(async () => Promise.reject(new TypeError("Failed to fetch"))),
      "Ravlin has stopped: start it again",
    ],
  ])("rejects with %s as a plain string", async (_what, send, text) => {
    const bridge = httpBridge(served, send as unknown as typeof fetch)!;
    await expect(bridge.invoke("x")).rejects.toBe(text);
  });
});
