// The suites' test data, made by ViewsFixture.java with Kafka's own client against the test broker.
import { spawn } from "node:child_process";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { onStop, stopProcess } from "./harness.mjs";

function runJava(args, { keepRunning = false, readyLine } = {}) {
  const classpath = process.env.RAVLIN_KAFKA_CLI_CLASSPATH;
  if (!classpath) throw new Error("RAVLIN_KAFKA_CLI_CLASSPATH is not set (is the test broker up?)");
  const child = spawn(
    "java",
    ["-cp", classpath, path.join(import.meta.dirname, "ViewsFixture.java"), ...args],
    { stdio: ["pipe", "pipe", "pipe"] },
  );
  let out = "";
  child.stdout.on("data", (d) => (out += d));
  child.stderr.on("data", (d) => (out += d));
  if (keepRunning) {
    onStop(async () => {
      child.stdin.end();
      await Promise.race([new Promise((r) => child.once("exit", r)), sleep(5000)]);
      await stopProcess(child);
    });
  }
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      reject(new Error(`fixture ${args[0]} timed out:\n${out}`));
    }, 90_000);
    child.stdout.on("data", () => {
      if (out.split("\n").includes(readyLine)) {
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      if (out.split("\n").includes(readyLine)) resolve(child);
      else reject(new Error(`fixture ${args[0]} exited with ${code}:\n${out}`));
    });
  });
}

/** Topics, records and the lagging empty group, named after `prefix`. */
export async function createFixture(bootstrap, prefix) {
  await runJava(["setup", bootstrap, prefix], { readyLine: "ready" });
}

/** A consumer that stays in `group` until the suite ends. */
export async function startLiveConsumer(bootstrap, group, topic) {
  await runJava(["live", bootstrap, group, topic], { keepRunning: true, readyLine: "joined" });
}

/** Commits `offsets` ({partition: offset}) of `topic` for `group` without joining it. */
export async function commitOffsets(bootstrap, group, topic, offsets) {
  const pairs = Object.entries(offsets).map(([p, o]) => `${p}=${o}`);
  await runJava(["commit", bootstrap, group, topic, ...pairs], { readyLine: "committed" });
}
