export { backendConnection, backendRequest, createBackendConnection } from "./connection";
export type { BackendConnection, RequestOptions, StartOptions, DevBackend } from "./connection";
export { insideShell, shellCommands, invoke, errorText } from "./bridge";
export type * from "./types";
export { api } from "./api";
export type { Api, ScanListener } from "./api";
