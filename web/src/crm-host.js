// Host name of the CRM origin that this build talks to; the build puts it
// in from the same deployment constant as the native side.
export const CRM_HOST = __ZAVO_CRM_HOST__;
