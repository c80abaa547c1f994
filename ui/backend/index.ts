export { backendConnection, backendRequest, createBackendConnection } from "./connection";
export type { BackendConnection, RequestOptions, StartOptions, DevBackend } from "./connection";
export { insideShell, shellCommands, invoke, errorText, errorDetail } from "./bridge";
export { ApiError, errorFromBody } from "./apiError";
export type { ErrorValues } from "./apiError";
export type * from "./types";
export { api } from "./api";
export type { Api, ScanListener } from "./api";
