import { computed, readonly, ref } from 'vue'

// One count for the page: a play holds it from the NVRAM preparation to the end of its score
// upload, so that nothing reloads the page or deletes the framework folder under the engine.
const runningGames = ref(0)

export const RESET_REFUSED = 'The installation cannot be reset while a game is running.'
export const SIGN_OUT_REFUSED = 'You cannot sign out while a game is running.'

const isGameRunning = readonly(computed(() => runningGames.value > 0))

/** Marks a game as running until the returned function is called (once). */
function gameStarted(): () => void {
  runningGames.value += 1
  let ended = false
  return () => {
    if (ended) return
    ended = true
    runningGames.value -= 1
  }
}

export function useRunningGame() {
  return { isGameRunning, gameStarted }
}
