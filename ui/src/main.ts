import { createPinia } from 'pinia'
import { createApp } from 'vue'
import 'vuestic-ui/styles/index.css'
// The interface's own global rules come after the UI kit's, so that they win over its defaults.
import './styles/main.css'
import App from './App.vue'
import { createUiKit } from './app/uiKit'
import { loadSession } from './composables/useAuth'
import { createAppRouter } from './router'

async function boot(): Promise<void> {
  // The guard and the start-up view must find the stored token, so the session comes first.
  await loadSession()
  const app = createApp(App)
  app.use(createAppRouter())
  app.use(createPinia())
  app.use(createUiKit())
  app.mount('#app')
}

void boot()
