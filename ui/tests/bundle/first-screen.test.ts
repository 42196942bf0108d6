// @vitest-environment node
// The first screen (title bar and start-up view) must need nothing beyond the core module and its
// style sheet; every other view loads with its first visit. Builds the interface in memory and
// prints what the entry page loads before the first view renders.
import vue from '@vitejs/plugin-vue'
import { describe, expect, it } from 'vitest'
import { build, type Rollup } from 'vite'

const root = new URL('../..', import.meta.url).pathname
const LAZY_VIEWS = [
  'LoginView',
  'DesktopView',
  'DesktopHomeView',
  'DesktopStoreView',
  'DesktopPlayView',
  'DesktopTableView',
  'DesktopTutorialsView',
  'DesktopSettingsView',
]

async function gzipSize(bytes: Uint8Array): Promise<number> {
  const stream = new Blob([bytes as BlobPart]).stream().pipeThrough(new CompressionStream('gzip'))
  return (await new Response(stream).arrayBuffer()).byteLength
}

const viewOf = (moduleId: string) => /\/src\/views\/(\w+)\.vue$/.exec(moduleId)?.[1]

describe('first screen', () => {
  it('loads only the core module and its style sheet', async () => {
    const result = (await build({
      root,
      configFile: false,
      logLevel: 'silent',
      plugins: [vue()],
      resolve: { alias: { '@': `${root}src` } },
      envPrefix: 'TILVEX_',
      build: { write: false, assetsInlineLimit: 0 },
    })) as Rollup.RollupOutput
    const files = new Map(result.output.map((item) => [item.fileName, item]))
    const chunks = result.output.filter((item): item is Rollup.OutputChunk => item.type === 'chunk')
    const entry = chunks.find((chunk) => chunk.isEntry)
    expect(entry).toBeDefined()
    if (!entry) return

    // The core module holds the boot, App and the start-up view; no other view.
    const coreViews = entry.moduleIds.map(viewOf).filter(Boolean)
    expect(coreViews).toEqual(['StartupView'])

    // What the entry pulls in statically, transitively: still no view.
    const loadedFirst = new Set<string>([entry.fileName])
    const queue = [...entry.imports]
    while (queue.length > 0) {
      const name = queue.shift() as string
      if (loadedFirst.has(name)) continue
      loadedFirst.add(name)
      queue.push(...((files.get(name) as Rollup.OutputChunk).imports ?? []))
    }
    const staticViews = [...loadedFirst].flatMap((name) => (files.get(name) as Rollup.OutputChunk).moduleIds.map(viewOf))
    expect(staticViews.filter((view) => view && view !== 'StartupView')).toEqual([])

    // Each other view is a chunk of its own, reached only through a dynamic import of the core module.
    for (const view of LAZY_VIEWS) {
      const chunk = chunks.find((candidate) => candidate.facadeModuleId?.endsWith(`/src/views/${view}.vue`))
      expect(chunk, view).toBeDefined()
      expect(entry.dynamicImports).toContain(chunk?.fileName)
    }

    // The entry page asks for the core script, its style sheet and nothing else that is built.
    const page = String((files.get('index.html') as Rollup.OutputAsset).source)
    const css = [...(entry.viteMetadata?.importedCss ?? [])]
    const scripts = [...page.matchAll(/<script[^>]*src="\/([^"]+)"/g)].map((match) => match[1])
    const styles = [...page.matchAll(/<link rel="stylesheet"[^>]*href="\/([^"]+)"/g)].map((match) => match[1])
    const preloads = [...page.matchAll(/<link rel="modulepreload"[^>]*href="\/([^"]+)"/g)].map((match) => match[1])
    expect(scripts.filter((src) => src.startsWith('assets/'))).toEqual([entry.fileName])
    expect(styles).toEqual(css)
    expect(preloads.every((name) => loadedFirst.has(name))).toBe(true)

    const firstLoad = [...loadedFirst, ...css].map((name) => {
      const item = files.get(name) as Rollup.OutputChunk | Rollup.OutputAsset
      const content = item.type === 'chunk' ? item.code : item.source
      return typeof content === 'string' ? new TextEncoder().encode(content) : content
    })
    const raw = firstLoad.reduce((sum, bytes) => sum + bytes.byteLength, 0)
    const gzip = (await Promise.all(firstLoad.map(gzipSize))).reduce((sum, size) => sum + size, 0)
    console.info(
      `first screen: ${firstLoad.length} files, ${(raw / 1024).toFixed(1)} KiB (${(gzip / 1024).toFixed(1)} KiB gzip): ` +
        [...loadedFirst, ...css].join(', '),
    )
  }, 60_000)
})
