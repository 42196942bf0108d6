/**
 * Registers the offline worker "/sw.js" for the whole site, at once, and reloads the page when a
 * changed worker takes over. Where the platform has no service workers nothing happens, and any
 * failure (the window library not loading, the registration refused) leaves the page without the
 * worker, silently.
 */
export function registerOfflineWorker(): void {
  if (typeof navigator === 'undefined' || !('serviceWorker' in navigator)) return
  void (async () => {
    try {
      // Its own lazily loaded script: pages that never open the store do not fetch it.
      const { Workbox } = await import('workbox-window')
      const workbox = new Workbox('/sw.js', { scope: '/', type: 'classic' })
      workbox.addEventListener('activated', (event) => {
        // The first installation has no earlier worker to replace and needs no reload.
        if (event.isUpdate || event.isExternal) window.location.reload()
      })
      await workbox.register({ immediate: true })
    } catch {
      // The page works without the worker; requests go straight to the network.
    }
  })()
}
