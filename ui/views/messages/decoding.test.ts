import { describe, expect, it } from "vitest";
import { preferences } from "../../preferences";
import { decodedText, decodingLine, shownCellValue } from "./decoding";
import type { MessageRecord } from "../../backend/types";

describe("how a record was decoded", () => {
  it.each([
    [
      "decoded, with subject and version",
      { schemaId: 17, format: "avro", subject: "orders-value", version: 3, decoded: "{}" },
      "Avro · orders-value v3 · id 17",
    ],
    [
      "an unknown id: no format, the reason follows",
      { schemaId: 999, error: "The schema registry has no schema with id 999." },
      "schema · id 999 · not decoded: The schema registry has no schema with id 999.",
    ],
    [
      "a format this build does not decode",
      {
        schemaId: 4,
        format: "protobuf",
        subject: "s",
        error: "Protobuf records are not decoded yet.",
      },
      "Protobuf · s · id 4 · not decoded: Protobuf records are not decoded yet.",
    ],
  ])("%s", (_what, decoding, line) => {
    preferences.setLang("en");
    expect(decodingLine(decoding)).toBe(line);
  });

  it("shows the decoded JSON in the table and keeps 64-bit numbers exact in the detail", () => {
    const row = {
      partition: 0,
      offset: 0,
      timestamp: 1,
      key: null,
      value: "\u0000\u0000\u0000\u0000\u0001\ufffd",
      valueDecoding: { schemaId: 1, format: "avro", decoded: '{"id":9007199254740993}' },
    } as MessageRecord;
    expect(shownCellValue(row, "value")).toBe('{"id":9007199254740993}');
    expect(shownCellValue(row, "key")).toBeNull();
    expect(decodedText(row.valueDecoding)).toBe('{\n  "id": 9007199254740993\n}');
    const failed = { ...row, valueDecoding: { schemaId: 1, error: "down" } };
    expect(shownCellValue(failed, "value")).toBe(row.value);
  });
});
