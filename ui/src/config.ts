// Settings of the build, handed in by the native build; the defaults point at the local stand-in service.
export const SERVICE_URL: string = import.meta.env.TILVEX_SERVICE_URL ?? 'http://127.0.0.1:8787'
export const REGISTER_URL: string = import.meta.env.TILVEX_REGISTER_URL ?? 'http://127.0.0.1:8787/register'
export const ANALYTICS_URL: string = import.meta.env.TILVEX_ANALYTICS_URL ?? 'http://127.0.0.1:8787'
export const ANALYTICS_WEBSITE_ID: string = import.meta.env.TILVEX_ANALYTICS_WEBSITE_ID ?? '6c1f0d7e-3b7a-4a4f-9d8e-tilvexdemo01'
export const LAUNCHER_VERSION = '1.0.7'
