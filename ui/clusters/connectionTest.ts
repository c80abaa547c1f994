import { errorFromBody } from "../backend/apiError";
import { errorText } from "../backend/bridge";
import type { ClusterTestRequest, ClusterTestResult } from "../backend/types";
import type { ProfileForm } from "./profile";

type Test = (form: ClusterTestRequest) => Promise<unknown>;

/**
 * Sends the form, flat and unvalidated, to the connection test. The answer object is the
 * result; a failed request becomes `ok` false with its message; a 2xx answer that is not a
 * JSON object gives null (no result to show).
 */
export async function testConnection(
  test: Test,
  form: ProfileForm,
): Promise<ClusterTestResult | null> {
  try {
    const answer = await test({ ...form });
    if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
    const result = answer as ClusterTestResult;
    // A refusal the backend named by code is worded in the user's language.
    if (!result.ok && result.code)
      return { ...result, error: errorText(errorFromBody(result, result.error ?? "")) };
    return result;
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}
