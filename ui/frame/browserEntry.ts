import { devBackendFromLocation } from "../backend/connection";

/**
 * True when a plain browser opened the page without any way to learn the backend's token:
 * a bookmark of the bare address instead of the whole one the program prints. Every request
 * would be refused, so the page explains how to open it rather than waiting forever.
 */
export function missingBrowserAddress(
  shellCommands: boolean,
  hash: string,
  env: ImportMetaEnv,
): boolean {
  return !shellCommands && devBackendFromLocation(hash, env).token === "";
}
