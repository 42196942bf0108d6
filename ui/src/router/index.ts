import {
  createRouter,
  createWebHistory,
  type RouteLocationNormalized,
  type RouteLocationRaw,
  type Router,
  type RouterHistory,
  type RouteRecordRaw,
} from 'vue-router'
import { hasSessionToken } from '@/composables/useAuth'
import StartupView from '@/views/StartupView.vue'
import { RouteName } from './routeName'

export { RouteName }

declare module 'vue-router' {
  interface RouteMeta {
    requiresAuth?: boolean
  }
}

const signedIn = { requiresAuth: true }

// The start-up view is part of the core module; every other view loads with its first visit.
export const routes: RouteRecordRaw[] = [
  { path: '/', name: RouteName.STARTUP, component: StartupView },
  { path: '/login', name: RouteName.LOGIN, component: () => import('@/views/LoginView.vue') },
  {
    path: '/desktop',
    name: RouteName.DESKTOP,
    component: () => import('@/views/DesktopView.vue'),
    meta: signedIn,
    children: [
      {
        path: '/desktop/home',
        name: RouteName.DESKTOP_HOME,
        component: () => import('@/views/DesktopHomeView.vue'),
        meta: signedIn,
      },
      {
        path: '/desktop/tutorials',
        name: RouteName.DESKTOP_TUTORIALS,
        component: () => import('@/views/DesktopTutorialsView.vue'),
        meta: signedIn,
      },
      {
        path: '/desktop/store',
        name: RouteName.DESKTOP_STORE,
        component: () => import('@/views/DesktopStoreView.vue'),
        meta: signedIn,
      },
      {
        path: '/desktop/play',
        name: RouteName.DESKTOP_PLAY,
        component: () => import('@/views/DesktopPlayView.vue'),
        meta: signedIn,
      },
      {
        path: '/desktop/table/:id',
        name: RouteName.DESKTOP_TABLE,
        component: () => import('@/views/DesktopTableView.vue'),
        meta: signedIn,
      },
      {
        path: '/desktop/settings',
        name: RouteName.DESKTOP_SETTINGS,
        component: () => import('@/views/DesktopSettingsView.vue'),
        meta: signedIn,
      },
    ],
  },
]

/**
 * Sends a navigation to a signed-in route to the sign-in page while the session holds no token.
 * Looks at the destination only and does not ask the service whether the token is still valid.
 */
export function signInGuard(to: RouteLocationNormalized): RouteLocationRaw | undefined {
  if (to.meta.requiresAuth === true && !hasSessionToken()) return { name: RouteName.LOGIN }
  return undefined
}

export function createAppRouter(history: RouterHistory = createWebHistory()): Router {
  const router = createRouter({ history, routes })
  router.beforeEach(signInGuard)
  return router
}
