import { afterEach, describe, expect, it } from "vitest";
import { preferences } from "../preferences";
import { ApiError, errorFromBody } from "./apiError";
import { errorDetail, errorText } from "./bridge";
import { unansweredRequest } from "./networkFailure";

afterEach(() => preferences.setLang("zh"));

const answer = (body: Record<string, unknown>) => errorFromBody(body, "HTTP 502");

describe("errorFromBody", () => {
  it.each([
    ["a coded answer", { error: "E", code: "x", topic: "t", partition: 2 }, "E", "x"],
    ["an answer without a code", { error: "E" }, "E", null],
    ["an answer without a sentence", { code: "x" }, "HTTP 502", "x"],
    ["no answer at all", null, "HTTP 502", null],
  ])("%s", (_name, body, message, code) => {
    const failure = errorFromBody(body, "HTTP 502");
    expect(failure.message).toBe(message);
    if (code === null) expect(failure).not.toBeInstanceOf(ApiError);
    else expect(failure).toMatchObject({ code });
  });

  it("keeps only values of the right type", () => {
    const failure = answer({ error: "E", code: "x", topic: 5, partition: "2", offset: 7 });
    expect(failure).toMatchObject({ values: { offset: 7 } });
    expect((failure as ApiError).values).not.toHaveProperty("topic");
    expect((failure as ApiError).values).not.toHaveProperty("partition");
  });
});

describe("errorText of a coded failure", () => {
  const sentence =
    "Cannot reach the cluster at h:1: Connection refused. Are the brokers reachable?";
  it.each([
    [
      "zh",
      { error: "Topic 'orders' does not exist.", code: "topic_not_found", topic: "orders" },
      "主题“orders”不存在。",
    ],
    [
      "en",
      { error: "Topic 'orders' does not exist.", code: "topic_not_found", topic: "orders" },
      "Topic 'orders' does not exist.",
    ],
    [
      "zh",
      { error: "x", code: "offset_out_of_range", topic: "t", partition: 0, offset: 0 },
      "主题“t”的分区 0 中没有偏移量 0。",
    ],
    [
      "zh",
      { error: "x", code: "listener_not_sasl", broker: "h:9092" },
      "h:9092 的监听器未启用 SASL，因此并未进行登录。请选择该监听器使用的安全协议，或改用 Broker 的 SASL 监听地址。",
    ],
    [
      "en",
      { error: "x", code: "not_kafka", broker: "h:80" },
      "The server at h:80 does not speak the Kafka protocol (is it a web server or another service?). Check the host and port of the bootstrap servers.",
    ],
    [
      "zh",
      { error: sentence, code: "cluster_unreachable", broker: "h:1" },
      "无法连接到 h:1 的集群。Broker 是否在运行，地址是否正确？",
    ],
    // A refusal names the topic or group Kafka refused.
    [
      "zh",
      { error: "x", code: "topic_not_authorized", topic: "orders" },
      "当前登录用户无权访问主题“orders”。请联系集群管理员授予所需的 ACL。",
    ],
    [
      "en",
      { error: "x", code: "group_not_authorized", group: "billing" },
      "This login is not authorized for consumer group 'billing'. Ask the cluster's administrator for the ACLs it needs.",
    ],
    [
      "zh",
      { error: "x", code: "folder_not_writable", path: "/data/out", reason: "Permission denied" },
      "无法写入存储位置 /data/out：Permission denied。请在设置中选择其他位置。",
    ],
    [
      "en",
      { error: "x", code: "folder_not_writable", path: "/data/out", reason: "Permission denied" },
      "Cannot write into the storage folder /data/out: Permission denied. Choose another in the settings.",
    ],
    // The page keeps the backend's sentence for a code it does not know ...
    ["zh", { error: "Partition 3 is not there.", code: "internal" }, "Partition 3 is not there."],
    // ... and for a known code that lacks a value its sentence names.
    ["zh", { error: "Refused: a topic.", code: "topic_not_authorized" }, "Refused: a topic."],
  ] as const)("in %s: %j", (lang, body, shown) => {
    preferences.setLang(lang);
    expect(errorText(answer(body))).toBe(shown);
  });

  it("offers the backend's sentence as the detail only when the page worded it otherwise", () => {
    preferences.setLang("zh");
    const worded = answer({ error: sentence, code: "cluster_unreachable", broker: "h:1" });
    expect(errorDetail(worded)).toBe(sentence);
    expect(errorDetail(answer({ error: "E", code: "internal" }))).toBe("");
    expect(errorDetail(new Error("plain"))).toBe("");
  });
});

describe("a request that got no answer", () => {
  it.each([
    ["a probe that is answered", () => Promise.resolve(null), "backend_refused_page"],
    ["a probe that fails too", () => Promise.reject(new TypeError("x")), "backend_unreachable"],
  ])("with %s is named %s", async (_name, probe, code) => {
    const failure = await unansweredRequest("http://127.0.0.1:1", probe);
    expect(failure).toMatchObject({ code, values: { path: "http://127.0.0.1:1" } });
    preferences.setLang("zh");
    expect(errorText(failure)).toContain("http://127.0.0.1:1");
    expect(errorText(failure)).not.toMatch(/fetch/i);
  });
});
