/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly TILVEX_SERVICE_URL: string
  readonly TILVEX_REGISTER_URL: string
  readonly TILVEX_ANALYTICS_URL: string
  readonly TILVEX_ANALYTICS_WEBSITE_ID: string
  readonly TILVEX_VERSION: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
