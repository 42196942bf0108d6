import { createVuestic } from 'vuestic-ui'

/** The height of the window's own title bar, which holds its minimize, maximize and close buttons. */
export const TITLE_BAR_HEIGHT_PX = 36

/** The space that the UI kit leaves between a toast and the edge it stands at. */
const TOAST_GAP_PX = 16

/**
 * The UI kit as the interface uses it. Toasts stand below the title bar: over it they would hide
 * the window's buttons for as long as they show.
 */
export function createUiKit() {
  return createVuestic({
    config: { components: { VaToast: { offsetY: TITLE_BAR_HEIGHT_PX + TOAST_GAP_PX } } },
  })
}
