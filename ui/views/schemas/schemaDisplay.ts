import type { CompatibilityLevels, SchemaType } from "../../backend";
import { translate as t } from "../../i18n";

/** A schema type in the words people use for it. */
export function schemaTypeText(type: SchemaType | string): string {
  if (type === "AVRO") return t("decoding.avro");
  if (type === "PROTOBUF") return t("decoding.protobuf");
  if (type === "JSON") return t("decoding.json");
  return type;
}

/** The level a subject's new versions are checked at, and where it comes from. */
export function levelText(levels: CompatibilityLevels | null): string {
  if (!levels) return "-";
  const own = levels.subjectLevel;
  if (own) return own;
  return t("schemas.levelFromGlobal", { level: levels.global || "-" });
}
