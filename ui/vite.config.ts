import { fileURLToPath, URL } from 'node:url'
import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { VitePWA } from 'vite-plugin-pwa'
import { buildSettings } from './buildSettings'

// The native build sets TILVEX_UI_OUT_DIR to its own folder; a plain `npm run build` writes ../dist.
const outDir = process.env.TILVEX_UI_OUT_DIR ?? fileURLToPath(new URL('../dist', import.meta.url))

const settings = buildSettings(process.env)

const escapeAttribute = (text: string) =>
  text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;')

// Fills the analytics tracker tag of index.html from the same settings that the interface's code
// reads, escaped for an attribute.
function analyticsTracker(): Plugin {
  return {
    name: 'tilvex-analytics-tracker',
    transformIndexHtml: {
      order: 'pre',
      handler: (html) => {
        const url = settings.TILVEX_ANALYTICS_URL
        const websiteId = settings.TILVEX_ANALYTICS_WEBSITE_ID
        return html
          .replace('%ANALYTICS_SCRIPT_URL%', escapeAttribute(`${url.replace(/\/+$/, '')}/script.js`))
          .replace('%ANALYTICS_WEBSITE_ID%', escapeAttribute(websiteId))
      },
    },
  }
}

// Vite appends the built module script and stylesheet at the end of the head; the manifest link and
// the inline font style belong after them.
function headOrder(): Plugin {
  return {
    name: 'tilvex-head-order',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => {
        const moved: string[] = []
        const rest = html.replace(/[ \t]*(<link rel="manifest"[^>]*>|<style>[\s\S]*?<\/style>)\s*\n?/g, (_m, tag: string) => {
          moved.push(tag)
          return ''
        })
        return rest
          .replace(/^<(script|link)\b/gm, '    <$1')
          .replace(
            /([ \t]*)<\/head>/,
            (_m, indent: string) => moved.map((t) => `${indent}  ${t}\n`).join('') + `${indent}</head>`,
          )
      },
    },
  }
}

// Matchers of the runtime caches. Workbox serialises them into sw.js by their source text, so they
// must stay self-contained arrow functions.
const isCdnRequest = ({ url }: { url: URL }) => url.href.includes('/cdn')
const isListRequest = ({ url }: { url: URL }) =>
  url.pathname === '/api/v1/pinball' || url.pathname === '/api/v1/questions' || url.pathname === '/api/v1/news'

export default defineConfig({
  plugins: [
    vue(),
    analyticsTracker(),
    headOrder(),
    VitePWA({
      strategies: 'generateSW',
      filename: 'sw.js',
      // The manifest is a file of public/ and index.html links it; the store view registers the worker.
      manifest: false,
      injectRegister: false,
      includeManifestIcons: false,
      workbox: {
        skipWaiting: true,
        clientsClaim: true,
        // Hashed scripts and styles (null revision) plus the two unhashed files (MD5 revision).
        // Fonts, the logo and the favicon are left to the network.
        globPatterns: ['assets/**/*.{js,css}', 'index.html', 'manifest.webmanifest'],
        dontCacheBustURLsMatching: /^assets\//,
        cleanupOutdatedCaches: true,
        navigateFallback: 'index.html',
        // The runtime is a sibling script loaded with importScripts, not bundled into sw.js.
        inlineWorkboxRuntime: false,
        sourcemap: false,
        runtimeCaching: [
          {
            urlPattern: isCdnRequest,
            method: 'GET',
            handler: 'NetworkFirst',
            options: {
              cacheName: 'cdn',
              expiration: { maxAgeSeconds: 31536000 },
              cacheableResponse: { statuses: [0, 200] },
            },
          },
          {
            urlPattern: isListRequest,
            method: 'GET',
            handler: 'StaleWhileRevalidate',
            options: {
              cacheName: 'api-store',
              expiration: { maxAgeSeconds: 60 },
              cacheableResponse: { statuses: [0, 200] },
            },
          },
        ],
      },
    }),
  ],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  envPrefix: 'TILVEX_',
  // The settings reach the code as constants, the declared defaults included.
  define: Object.fromEntries(Object.entries(settings).map(([name, value]) => [`import.meta.env.${name}`, JSON.stringify(value)])),
  build: {
    outDir,
    emptyOutDir: true,
    // Fonts and images stay files: the offline worker and the asset table serve them by name.
    assetsInlineLimit: 0,
  },
})
