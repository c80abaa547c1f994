import { errorFromBody } from "../backend/apiError";
import { errorText } from "../backend/bridge";
import type { RegistryTestResult, SchemaRegistryConnection } from "../backend/types";
import { schemaRegistryPayload, type ProfileForm } from "./profile";

type Test = (registry: SchemaRegistryConnection) => Promise<unknown>;

/**
 * Asks the backend to reach the form's registry. What answered, or why not, as a result to
 * show; a refused request (a URL that is not http or https) is a failed result with its reason.
 */
export async function testRegistry(test: Test, form: ProfileForm): Promise<RegistryTestResult> {
  const registry = schemaRegistryPayload(form);
  if (!registry) return { ok: false, code: "registry_url_missing" };
  try {
    const answer = await test(registry);
    if (!answer || typeof answer !== "object" || Array.isArray(answer))
      return { ok: false, error: String(answer) };
    const result = answer as RegistryTestResult;
    if (!result.ok && result.code)
      return { ...result, error: errorText(errorFromBody(result, result.error ?? "")) };
    return result;
  } catch (error) {
    return { ok: false, error: errorText(error) };
  }
}
