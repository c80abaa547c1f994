// What the page's benchmark rows share: a private home, the program in browser mode
// (`ravlin --serve`) and the rows of the benchmark table.
import { spawn } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { buildDir, freePort, stopProcess } from "../tests/lib/harness.mjs";

export const ravlin = path.join(buildDir, "ravlin");

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

/** A number is a time in milliseconds, text is shown as it is, nothing is "-". */
function cell(value) {
  if (value === undefined || value === null) return "-";
  return typeof value === "number" ? `${value.toFixed(1)} ms` : value;
}

/** One row of the benchmark table, in the columns the backend's rows use. */
export function row(what, ours, reference, theirs, target) {
  const pad = (text, width) => String(text).padEnd(width);
  const padStart = (text, width) => String(text).padStart(width);
  console.log(
    `| ${pad(what, 44)} | ${padStart(cell(ours), 13)} | ${pad(reference, 40)} | ${padStart(cell(theirs), 13)} | ${pad(target, 22)} |`,
  );
}

/** A home of its own, so that nothing of the user's is read or written. */
export function privateEnvironment() {
  const home = mkdtempSync(path.join(tmpdir(), "ravlin-page-bench-"));
  return {
    home,
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_DATA_HOME: path.join(home, ".local", "share"),
      NO_AT_BRIDGE: "1",
    },
  };
}

/**
 * `ravlin --serve` on a free port; answers the address it prints (the backend's address and
 * token in its fragment) and a stop function.
 */
export async function serveBrowserMode(env) {
  const port = await freePort();
  const child = spawn(ravlin, ["--serve", `--port=${port}`], {
    env,
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (data) => (output += data));
  child.stderr.on("data", (data) => (output += data));
  for (let waited = 0; !/^\s+(http:\S+)/m.test(output); waited += 100) {
    if (child.exitCode !== null || waited > 60000)
      throw new Error(`ravlin --serve did not print its address:\n${output}`);
    await sleep(100);
  }
  const address = output.match(/^\s+(http:\S+)/m)[1];
  return {
    address,
    // SIGINT: the program stops its backend on its way out.
    stop: async () => {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGINT");
      await Promise.race([ended, sleep(10000)]);
      await stopProcess(child);
    },
  };
}
