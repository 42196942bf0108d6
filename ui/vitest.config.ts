import { defineConfig, mergeConfig } from 'vitest/config'
import viteConfig from './vite.config'

// A test waits for a condition, not for a wall-clock budget: beside other work the first test of a
// file also pays for transforming and importing the views it mounts, which takes seconds. The
// budgets below only bound a test that would otherwise hang.
const WAIT_MS = 30_000
const TEST_MS = 120_000

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'jsdom',
      include: ['tests/**/*.test.ts'],
      testTimeout: TEST_MS,
      hookTimeout: TEST_MS,
      // `expect.poll` is how the tests wait for a condition.
      expect: { poll: { timeout: WAIT_MS } },
    },
  }),
)
