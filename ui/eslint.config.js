import js from '@eslint/js'
import { defineConfig } from 'eslint/config'
import prettier from 'eslint-config-prettier'
import vue from 'eslint-plugin-vue'
import globals from 'globals'
import tseslint from 'typescript-eslint'

export default defineConfig(
  js.configs.recommended,
  tseslint.configs.recommended,
  vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    languageOptions: { globals: globals.browser },
    rules: {
      // The only v-html content is service markup that sanitizeHtml has reduced to a safe subset.
      'vue/no-v-html': 'off',
      // The card's content slot is a plain wrapper; its markup may be set directly.
      'vue/no-v-text-v-html-on-component': ['error', { allow: ['VaCardContent'] }],
    },
  },
  {
    // The build and offline checks, the configs and the HTTP test server run in Node.
    files: ['*.config.ts', 'eslint.config.js', 'tests/build/**', 'tests/offline/**', 'tests/support/httpServer.mjs'],
    languageOptions: { globals: globals.node },
  },
  // Layout is Prettier's business.
  prettier,
)
