// Settings of the build, handed in by the native build (see buildSettings.ts).
export const SERVICE_URL: string = import.meta.env.TILVEX_SERVICE_URL
export const REGISTER_URL: string = import.meta.env.TILVEX_REGISTER_URL
export const ANALYTICS_URL: string = import.meta.env.TILVEX_ANALYTICS_URL
export const ANALYTICS_WEBSITE_ID: string = import.meta.env.TILVEX_ANALYTICS_WEBSITE_ID
export const LAUNCHER_VERSION: string = import.meta.env.TILVEX_VERSION
