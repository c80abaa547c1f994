// Records for the page's rows, written and counted by Kafka's own tools and kcat, outside the
// page's and the backend's processes: what the page shows is checked against them.
import { execFileSync, spawn } from "node:child_process";
import { need, onStop, stopProcess } from "../tests/lib/harness.mjs";

const java = () => ["-Xmx256m", "-cp", need("RAVLIN_KAFKA_CLI_CLASSPATH")];

export function createTopic(bootstrap, topic, partitions) {
  execFileSync(
    "java",
    [
      ...java(),
      "org.apache.kafka.tools.TopicCommand",
      "--bootstrap-server",
      bootstrap,
      "--create",
      "--topic",
      topic,
      "--partitions",
      String(partitions),
    ],
    { stdio: ["ignore", "ignore", "inherit"] },
  );
}

/** How many records the topic holds in all, by Kafka's own offset tool (end offsets). */
export function recordsIn(bootstrap, topic) {
  const lines = execFileSync(
    "java",
    [
      ...java(),
      "org.apache.kafka.tools.GetOffsetShell",
      "--bootstrap-server",
      bootstrap,
      "--topic",
      topic,
      "--time",
      "-1",
    ],
    { encoding: "utf8", stdio: ["ignore", "pipe", "inherit"] },
  );
  // One "topic:partition:offset" line per partition.
  return lines
    .trim()
    .split("\n")
    .reduce((sum, line) => sum + Number(line.split(":").pop()), 0);
}

const KCAT_PRODUCER = (bootstrap, topic) => ["-P", "-b", bootstrap, "-t", topic, "-K", "\t"];

/** Writes one record per line, "key<TAB>value", and waits until kcat has delivered them. */
export function produceLines(bootstrap, topic, lines) {
  execFileSync("kcat", KCAT_PRODUCER(bootstrap, topic), {
    input: lines.join("\n") + "\n",
    stdio: ["pipe", "ignore", "inherit"],
  });
}

/**
 * Writes `perSecond` records a second for `seconds` through kcat, each "key<TAB>value" from
 * `line(n)`, in steps of a few milliseconds; resolves once kcat has delivered them all with how
 * many were written and over how long.
 */
export function producePaced(bootstrap, topic, { perSecond, seconds, line }) {
  const child = spawn("kcat", KCAT_PRODUCER(bootstrap, topic), {
    stdio: ["pipe", "ignore", "pipe"],
  });
  let errors = "";
  child.stderr.on("data", (data) => (errors += data));
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const total = perSecond * seconds;
  return new Promise((resolve, reject) => {
    let sent = 0;
    const started = Date.now();
    const timer = setInterval(async () => {
      const due = Math.min(total, Math.floor(((Date.now() - started) * perSecond) / 1000));
      let chunk = "";
      for (; sent < due; sent++) chunk += line(sent) + "\n";
      if (chunk) child.stdin.write(chunk);
      if (sent < total) return;
      clearInterval(timer);
      const writtenMs = Date.now() - started;
      child.stdin.end();
      const code = await exited;
      if (code === 0) resolve({ sent, writtenMs });
      else reject(new Error(`kcat's producer exited with ${code}: ${errors}`));
    }, 5);
  });
}

/**
 * kcat reading the topic from its start and printing each value, as a user watching it would;
 * counts the lines it prints. Answers { count, lastAt, stop() }.
 */
export function kcatWatching(bootstrap, topic) {
  const child = spawn("kcat", ["-C", "-q", "-u", "-o", "beginning", "-b", bootstrap, "-t", topic], {
    stdio: ["ignore", "pipe", "inherit"],
  });
  const stop = () => stopProcess(child);
  onStop(stop);
  const seen = { count: 0, lastAt: undefined, stop };
  child.stdout.on("data", (chunk) => {
    for (const byte of chunk) if (byte === 10) seen.count += 1;
    seen.lastAt = Date.now();
  });
  return seen;
}
