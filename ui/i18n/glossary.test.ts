// The texts hold to GLOSSARY.md: one word per idea in each language.
import { describe, expect, it } from "vitest";
import { en, zh, type TextKey } from "./index";

const keys = Object.keys(en) as TextKey[];

// A placeholder names a value, not a word: "{offset}" is no English left in a Chinese text.
const words = (text: string) => text.replace(/\{[a-z]+\}/gi, "{}");

/** Words a table must not use, with the glossary's word for the idea. */
const avoided: [table: "en" | "zh", avoid: RegExp, use: string][] = [
  ["zh", /topic/i, "主题"],
  ["zh", /话题/, "主题"],
  ["zh", /partition|分片/i, "分区"],
  ["zh", /offset|位点|位移|偏移(?!量)/i, "偏移量"],
  ["zh", /消费组|consumer|\bgroup\b/i, "消费者组"],
  ["zh", /\blag\b|延迟|堆积|滞后/i, "积压"],
  ["zh", /代理/, "Broker"],
  ["zh", /记录|\bmessages?\b|\brecords?\b/i, "消息"],
  ["zh", /新建集群|编辑集群|集群名称|集群配置/, "连接"],
  ["zh", /引导服务器/, "Bootstrap Servers"],
  ["zh", /皮肤/, "外观"],
  ["en", /\bmessages?\b/i, "record"],
  ["en", /\b(new|edit) cluster\b|cluster name|cluster configuration/i, "connection"],
];

/** An English word and the Chinese word every translation of a text that has it must use. */
const paired: [english: RegExp, chinese: string][] = [
  [/\btopics?\b/i, "主题"],
  [/\bconsumer groups?\b/i, "消费者组"],
  [/\boffsets?\b/i, "偏移量"],
  // Lag in records; lag in time has its own word.
  [/(?<!time )\blag\b(?! in time)/i, "积压"],
  [/\btime lag\b|\blag in time\b/i, "落后时长"],
  [/\bpartitions?\b/i, "分区"],
  [/\bconnections?\b/i, "连接"],
];

describe("glossary", () => {
  it.each(avoided)("the %s table avoids %s (the glossary says %s)", (table, avoid, use) => {
    const texts = table === "en" ? en : zh;
    const offending = keys.filter((key) => avoid.test(words(texts[key])));
    expect(
      offending.map((key) => `${key}: ${texts[key]}`),
      `use "${use}"`,
    ).toEqual([]);
  });

  it.each(paired)("a text with %s says %s in Chinese", (english, chinese) => {
    const offending = keys.filter(
      (key) => english.test(words(en[key])) && !zh[key].includes(chinese),
    );
    expect(offending.map((key) => `${key}: ${zh[key]}`)).toEqual([]);
  });

  it("calls the colour theme 外观, never 主题 (which is a topic)", () => {
    const themeKeys = keys.filter((key) => /\btheme\b/i.test(en[key]));
    expect(themeKeys.length).toBeGreaterThan(0);
    for (const key of themeKeys) {
      expect(zh[key], key).toContain("外观");
      expect(zh[key], key).not.toContain("主题");
    }
  });
});
