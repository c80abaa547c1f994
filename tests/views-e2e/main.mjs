// The four cluster views in Chromium against the real backend and the test broker, with data
// this suite creates under a name of its own. Exits non-zero when any flow fails.
import { randomBytes } from "node:crypto";
import { readdirSync, rmSync } from "node:fs";
import path from "node:path";
import { launchBrowser, outputFolder, servePage, startBackend, stopAll } from "../lib/harness.mjs";
import { createFixture, startLiveConsumer } from "../lib/kafka_fixture.mjs";
import { adminChineseFlow, adminFlow } from "./adminFlow.mjs";
import { chartsFlow } from "./chartsFlow.mjs";
import { chineseFlow } from "./chineseFlow.mjs";
import { consumersFlow } from "./consumersFlow.mjs";
import { errorsFlow } from "./errorsFlow.mjs";
import { failureFlow } from "./failureFlow.mjs";
import { layoutFlow } from "./layoutFlow.mjs";
import { listsFlow } from "./listsFlow.mjs";
import { liveFlow } from "./liveFlow.mjs";
import { bareAddressFlow } from "./bareAddressFlow.mjs";
import { finishChineseFlow, finishFlow } from "./finishFlow.mjs";
import { messagesFlow } from "./messagesFlow.mjs";
import { overviewFlow } from "./overviewFlow.mjs";
import { schemaFlow } from "./schemaFlow.mjs";
import { schemasViewFlow } from "./schemasViewFlow.mjs";
import { searchFlow } from "./searchFlow.mjs";
import { topicsFlow } from "./topicsFlow.mjs";
import { traceFlow } from "./traceFlow.mjs";
import { wordsFlow } from "./wordsFlow.mjs";

const bootstrap = process.env.RAVLIN_KAFKA_PLAINTEXT || "127.0.0.1:19092";
const prefix = `views-e2e-${randomBytes(3).toString("hex")}`;
const shots = outputFolder("views-e2e");
// Pictures of an earlier failed run would mislead next to a passing one.
for (const old of readdirSync(shots).filter((f) => f.startsWith("failed-"))) {
  rmSync(path.join(shots, old));
}

const cluster = {
  bootstrapServers: bootstrap,
  securityProtocol: "PLAINTEXT",
  saslMechanism: "PLAIN",
  saslUsername: "",
  saslPassword: "",
  sslTruststoreLocation: "",
  sslTruststorePassword: "",
  sslKeystoreLocation: "",
  sslKeystorePassword: "",
};
const profile = {
  id: `profile-${prefix}`,
  createdAt: Date.now(),
  name: `Views ${prefix}`,
  ...cluster,
};
// Nothing listens on port 1: every call fails fast with the backend's reason.
const unreachable = {
  ...profile,
  id: `unreachable-${prefix}`,
  name: `Unreachable ${prefix}`,
  bootstrapServers: "127.0.0.1:1",
};

async function main() {
  const failures = [];
  try {
    const [backend, { origin }] = await Promise.all([
      startBackend(),
      servePage(),
      createFixture(bootstrap, prefix),
    ]);

    const context = await launchBrowser();
    await context.addInitScript(
      ([stored]) => {
        if (!localStorage.getItem("ravlin.clusters.v1")) {
          localStorage.setItem("ravlin.clusters.v1", stored);
          localStorage.setItem("ravlin.lang.v1", "en");
        }
      },
      [JSON.stringify([profile, unreachable])],
    );
    const page = context.pages()[0] ?? (await context.newPage());
    page.on("pageerror", (error) => failures.push(`page error: ${error.message}`));
    const consoleErrors = [];
    page.on("console", (m) => m.type() === "error" && consoleErrors.push(m.text()));
    await page.goto(
      `${origin}/#backend=${encodeURIComponent(backend.baseUrl)}&token=${backend.token}`,
    );

    // The page's own origin must reach the backend (CORS preflight included), or nothing works.
    const reach = await page.evaluate(
      async ([url, token]) => {
        try {
          const answer = await fetch(`${url}/api/health`, {
            headers: { Authorization: `Bearer ${token}` },
          });
          return `HTTP ${answer.status}`;
        } catch (error) {
          return `failed: ${error.message}`;
        }
      },
      [backend.baseUrl, backend.token],
    );
    if (reach !== "HTTP 200") {
      throw new Error(
        `the page at ${origin} cannot call the backend (${reach}):\n${consoleErrors.join("\n")}`,
      );
    }

    const openProfile = async () => {
      await page.locator(".conn-item").filter({ hasText: profile.name }).click();
      await page.locator(".workspace-tabs").waitFor();
    };
    // A dialog still fading in would be caught half-drawn over the view behind it.
    const shot = (name) =>
      page.screenshot({ path: path.join(shots, `${name}.png`), animations: "disabled" });
    const startLive = (group, topic) => startLiveConsumer(bootstrap, group, topic);
    const env = {
      page,
      context,
      origin,
      prefix,
      backend,
      cluster,
      profile,
      unreachable,
      shot,
      shotsDir: shots,
      openProfile,
      startLive,
    };
    await openProfile();

    for (const [name, flow] of [
      ["overview", overviewFlow],
      ["topics", topicsFlow],
      ["messages", messagesFlow],
      ["search", searchFlow],
      ["consumers", consumersFlow],
      ["live", liveFlow],
      ["charts", chartsFlow],
      ["administration", adminFlow],
      ["failures", failureFlow],
      ["readable errors", errorsFlow],
      ["finish", finishFlow],
      ["chinese texts", chineseFlow],
      ["chinese administration", adminChineseFlow],
      ["layout", layoutFlow],
      ["bare address", bareAddressFlow],
      ["chinese finish", finishChineseFlow],
      ["lists", listsFlow],
      ["words", wordsFlow],
      // Before the registry is added to the connection: through a registry, a key search reads
      // every partition.
      ["trace", traceFlow],
      ["schema registry", schemaFlow],
      ["schemas", schemasViewFlow],
    ]) {
      // RAVLIN_VIEWS_ONLY=search runs one flow while working on it.
      if (process.env.RAVLIN_VIEWS_ONLY && process.env.RAVLIN_VIEWS_ONLY !== name) continue;
      const started = Date.now();
      try {
        await flow(env);
        console.log(`ok    ${name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
      } catch (error) {
        failures.push(`${name}: ${error.stack || error}`);
        console.log(`FAIL  ${name}`);
        await shot(`failed-${name.replace(/\s+/g, "-")}`).catch(() => {});
        // A fresh page, so dialogs left open by this flow do not fail the next one.
        await page
          .reload()
          .then(openProfile)
          .catch(() => {});
      }
    }
  } catch (error) {
    failures.push(`setup: ${error.stack || error}`);
  } finally {
    await stopAll();
  }
  if (failures.length) {
    console.error(failures.join("\n\n"));
    process.exitCode = 1;
  } else {
    console.log(`views suite passed; screenshots in ${shots}`);
  }
}

await main();
