/** The service's origin, without a trailing slash, fixed when the interface is built. */
export const serviceBaseUrl: string = __VANTRELL_SERVICE_BASE_URL__;
