import { errorText } from "../backend/bridge";
import type { ClusterTestResult } from "../backend/types";
import type { ProfileForm } from "./profile";

type Request = (path: string, options: { method: string; body: unknown }) => Promise<unknown>;

/**
 * Sends the form, flat and unvalidated, to the connection test. The answer object is the
 * result; a failed request becomes `ok` false with its message; a 2xx answer that is not a
 * JSON object gives null (no result to show).
 */
export async function testConnection(
  request: Request,
  form: ProfileForm,
): Promise<ClusterTestResult | null> {
  try {
    const answer = await request("/api/cluster/test", { method: "POST", body: { ...form } });
    return answer && typeof answer === "object" && !Array.isArray(answer)
      ? (answer as ClusterTestResult)
      : null;
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}
