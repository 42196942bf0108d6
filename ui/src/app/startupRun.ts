import type { InjectionKey } from 'vue'

/**
 * Marks whether this page load's start-up run has begun. `App` provides one, so the start-up view that
 * the router's outlet mounts at "/" after the hand-over finds the run taken and stays idle.
 */
export interface StartupRun {
  started: boolean
}

export const StartupRunKey: InjectionKey<StartupRun> = Symbol('startup run')
