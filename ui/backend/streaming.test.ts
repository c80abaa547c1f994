import { describe, expect, it } from "vitest";
import { streamLines, type StreamDeps } from "./streaming";

function answer(status: number, chunks: string[]): Response {
  const body = new ReadableStream<Uint8Array>({
    start(controller) {
      for (const c of chunks) controller.enqueue(new TextEncoder().encode(c));
      controller.close();
    },
  });
  return new Response(body, { status });
}

function deps(response: Response, seen: RequestInit[] = []): StreamDeps {
  return {
    fetch: async (_url, init) => {
      seen.push(init ?? {});
      return response;
    },
    backend: () => ({ base_url: "http://127.0.0.1:1", token: "t0k" }),
  };
}

describe("streamLines", () => {
  it("hands over lines split anywhere across chunks, and sends the token as a header", async () => {
    const lines: unknown[] = [];
    const seen: RequestInit[] = [];
    const chunks = [
      '{"type":"progress","scanned":1}\n{"ty',
      'pe":"match","record":{"key":"é"}}\n',
      '{"type":"done"}',
    ];
    await streamLines(
      "/api/messages/search",
      { topic: "t" },
      (l) => lines.push(l),
      new AbortController().signal,
      deps(answer(200, chunks), seen),
    );
    expect(lines).toEqual([
      { type: "progress", scanned: 1 },
      { type: "match", record: { key: "é" } },
      { type: "done" },
    ]);
    expect((seen[0].headers as Record<string, string>).Authorization).toBe("Bearer t0k");
    expect(seen[0].body).toBe('{"topic":"t"}');
  });

  it.each([
    [400, '{"error":"Condition 1 is empty."}', "Condition 1 is empty."],
    [429, "not json", "HTTP 429"],
  ])("rejects a refused request (%i) with its reason", async (status, body, message) => {
    await expect(
      streamLines("/x", {}, () => {}, new AbortController().signal, deps(answer(status, [body]))),
    ).rejects.toThrow(message);
  });

  it("rejects with what the caller throws for a line, and skips a line cut short", async () => {
    const lines: unknown[] = [];
    const chunks = ['{"type":"match"}\n{"type":"ma\n', '{"type":"error","error":"Topic gone."}\n'];
    await expect(
      streamLines(
        "/x",
        {},
        (l) => {
          lines.push(l);
          if ((l as { type: string }).type === "error") throw new Error("Topic gone.");
        },
        new AbortController().signal,
        deps(answer(200, chunks)),
      ),
    ).rejects.toThrow("Topic gone.");
    expect(lines).toEqual([{ type: "match" }, { type: "error", error: "Topic gone." }]);
  });

  it("sends nothing while the backend is not ready", async () => {
    const none: StreamDeps = { fetch: async () => answer(200, []), backend: () => null };
    await expect(
      streamLines("/x", {}, () => {}, new AbortController().signal, none),
    ).rejects.toThrow("backend-not-ready");
  });
});
