import { invoke, windowLabel } from './bridge'

/**
 * The attribute that the host's page script watches: a press on an element that itself carries it
 * drags the window, a double click toggles maximize.
 */
export const DRAG_REGION_ATTRIBUTE = 'data-tilvex-drag-region'

function windowCall<T = null>(command: string): Promise<T> {
  return invoke<T>(`plugin:window|${command}`, { label: windowLabel() })
}

export const minimizeWindow = (): Promise<null> => windowCall('minimize')
export const isWindowMaximized = (): Promise<boolean> => windowCall<boolean>('is_maximized')
export const maximizeWindow = (): Promise<null> => windowCall('maximize')
export const unmaximizeWindow = (): Promise<null> => windowCall('unmaximize')
export const closeWindow = (): Promise<null> => windowCall('close')

/** Restores a maximized window and maximizes a restored one. */
export async function toggleMaximizeWindow(): Promise<void> {
  if (await isWindowMaximized()) await unmaximizeWindow()
  else await maximizeWindow()
}
