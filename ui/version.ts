/** Ravlin's version number, the same as the shell's and the backend's. */
export const appVersion: string = __RAVLIN_VERSION__;
