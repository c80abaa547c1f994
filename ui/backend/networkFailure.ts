// A request to the backend that got no answer at all, told as what failed rather than as the
// browser's bare "Failed to fetch".
import { ApiError } from "./apiError";

/**
 * The failure of a request to `baseUrl` whose fetch rejected without an answer. A browser says
 * the same for a backend that is gone and for one that refused the page's origin, so the page
 * asks once more without reading the answer (no-cors): a running backend answers that, a gone
 * one does not.
 */
export async function unansweredRequest(
  baseUrl: string,
  probe: (url: string, init: RequestInit) => Promise<unknown> = (url, init) => fetch(url, init),
): Promise<ApiError> {
  let answered = false;
  try {
    await probe(`${baseUrl}/api/health`, { mode: "no-cors", cache: "no-store" });
    answered = true;
  } catch {
    /* nothing there */
  }
  return answered
    ? new ApiError(
        `The backend at ${baseUrl} refused this page's request: the page was not opened from the address Ravlin printed.`,
        "backend_refused_page",
        { path: baseUrl },
      )
    : new ApiError(
        `The backend did not answer at ${baseUrl}. Is Ravlin still running?`,
        "backend_unreachable",
        { path: baseUrl },
      );
}

/** A request the page gave up on after waiting its limit. */
export function backendTimeout(): ApiError {
  return new ApiError("The backend did not answer in time.", "backend_timeout");
}
