/** Loads the interface anew at `path`: a full page load that boots from the start. */
export function loadPage(path: string): void {
  window.location.assign(path)
}
