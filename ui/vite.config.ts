import { fileURLToPath, URL } from 'node:url'
import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The native build sets TILVEX_UI_OUT_DIR to its own folder; a plain `npm run build` writes ../dist.
const outDir = process.env.TILVEX_UI_OUT_DIR ?? fileURLToPath(new URL('../dist', import.meta.url))

export default defineConfig({
  plugins: [vue()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  envPrefix: 'TILVEX_',
  build: {
    outDir,
    emptyOutDir: true,
    // Fonts and images stay files: the offline worker and the asset table serve them by name.
    assetsInlineLimit: 0,
  },
})
