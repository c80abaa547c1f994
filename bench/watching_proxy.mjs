// A pass-through between the page and the backend that notes, on the wall clock, when a
// streamed answer's request came in and when its last match line went by: the moment the
// backend was done, whatever the page does with the lines afterwards.
import { createServer, request as forward } from "node:http";
import { freePort } from "../tests/lib/harness.mjs";

const MATCH = '"type":"match"';

/** Proxies every request to `backendUrl`; answers { url, watch(path), close() }. */
export async function startWatchingProxy(backendUrl) {
  const backend = new URL(backendUrl);
  const watched = new Map();
  const server = createServer((incoming, outgoing) => {
    const seen = watched.get(incoming.url);
    // The first request, a CORS preflight when there is one, is where the user's wait begins.
    if (seen) seen.requestAt ??= Date.now();
    const upstream = forward(
      {
        host: backend.hostname,
        port: backend.port,
        method: incoming.method,
        path: incoming.url,
        headers: { ...incoming.headers, host: backend.host },
        // A connection of its own for each request, so that closing one never cuts another.
        agent: false,
      },
      (answer) => {
        outgoing.writeHead(answer.statusCode, answer.headers);
        // A match line may be cut between two chunks: the end of the last one is kept.
        let tail = "";
        answer.on("data", (chunk) => {
          if (seen) {
            const text = tail + chunk.toString("latin1");
            let at = text.indexOf(MATCH);
            for (; at >= 0; at = text.indexOf(MATCH, at + MATCH.length)) {
              if (at + MATCH.length > tail.length) {
                seen.matches += 1;
                seen.lastMatchAt = Date.now();
              }
            }
            tail = text.slice(-MATCH.length);
          }
          // A page that reads slowly slows the backend down, as it would without the proxy.
          if (!outgoing.write(chunk)) {
            answer.pause();
            outgoing.once("drain", () => answer.resume());
          }
        });
        answer.on("end", () => outgoing.end());
        answer.on("error", () => outgoing.destroy());
      },
    );
    upstream.on("error", () => outgoing.destroy());
    // A page that stops reading (Stop, a new search) closes its side; the backend's must close too.
    outgoing.on("close", () => upstream.destroy());
    incoming.pipe(upstream);
  });
  const port = await freePort();
  await new Promise((resolve) => server.listen(port, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${port}`,
    /** From now on, the next request to `path` is watched; answers what was seen. */
    watch(path) {
      const seen = { requestAt: undefined, lastMatchAt: undefined, matches: 0 };
      watched.set(path, seen);
      return seen;
    },
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
