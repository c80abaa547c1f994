import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { preferences } from "../../preferences";
import { configUnit, readableConfigValue } from "./configUnits";

beforeEach(() => preferences.setLang("en"));
afterEach(() => preferences.setLang("zh"));

describe("readableConfigValue", () => {
  it.each([
    ["retention.ms", "604800000", "7 days"],
    ["retention.ms", "86400000", "1 day"],
    ["delete.retention.ms", "90000000", "1 day 1 hour"],
    ["segment.ms", "90061000", "≈ 1 day 1 hour"],
    ["file.delete.delay.ms", "60000", "1 minute"],
    ["message.timestamp.after.max.ms", "1500", "1 second 500 ms"],
    ["segment.jitter.ms", "0", null],
    ["retention.ms", "-1", "no limit"],
    ["max.compaction.lag.ms", "9223372036854775807", "no limit"],
    ["local.retention.ms", "-2", null],
    ["segment.bytes", "1073741824", "1 GiB"],
    ["max.message.bytes", "1048588", "≈ 1 MiB"],
    ["segment.index.bytes", "10485760", "10 MiB"],
    ["index.interval.bytes", "4096", "4 KiB"],
    ["retention.bytes", "1610612736", "1.5 GiB"],
    ["retention.bytes", "-1", "no limit"],
    ["index.interval.bytes", "512", null],
    ["log.retention.hours", "168", "7 days"],
    ["offsets.retention.minutes", "10080", "7 days"],
    ["cleanup.policy", "delete", null],
    ["min.insync.replicas", "2", null],
    ["retention.ms", "soon", null],
    ["retention.ms", "(sensitive)", null],
    ["retention.ms", null, null],
    ["retention.ms", " 3600000 ", "1 hour"],
  ])("%s = %j reads %j", (name, value, readable) => {
    expect(readableConfigValue(name, value)).toBe(readable);
  });

  it("speaks the user's language", () => {
    preferences.setLang("zh");
    expect(readableConfigValue("retention.ms", "604800000")).toBe("7 天");
    expect(readableConfigValue("retention.bytes", "-1")).toBe("不限");
  });
});

describe("configUnit", () => {
  it.each([
    ["retention.ms", "ms"],
    ["segment.bytes", "bytes"],
    ["log.roll.hours", "hours"],
    ["compression.type", null],
  ])("%s is in %s", (name, unit) => {
    expect(configUnit(name)).toBe(unit);
  });
});
