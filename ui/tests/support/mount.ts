import { mount, type ComponentMountingOptions } from '@vue/test-utils'
import { createPinia } from 'pinia'
import { defineComponent, h, type Component } from 'vue'
import { createMemoryHistory, RouterView, type Router, type RouteRecordRaw } from 'vue-router'
import { createUiKit } from '@/app/uiKit'
import { createAppRouter, routes } from '@/router'

const OWN_VIEWS = new Set(['startup', 'login'])

// The signed-in views belong to the shell and its pages; these tests need only their places in the table.
function withStandIns(records: RouteRecordRaw[]): RouteRecordRaw[] {
  return records.map((record) => {
    if (OWN_VIEWS.has(String(record.name))) return record
    const standIn = defineComponent({
      name: `StandIn-${String(record.name)}`,
      render: () => h('div', { class: `stand-in-${String(record.name)}` }, record.children ? [h(RouterView)] : []),
    })
    return { ...record, component: standIn, children: record.children && withStandIns(record.children) } as RouteRecordRaw
  })
}

/**
 * The interface's own router in memory, its signed-in views replaced by stand-ins. Built by
 * createAppRouter, so that what it guards is what the interface guards.
 */
export function testRouter(): Router {
  const router = createAppRouter(createMemoryHistory())
  // A route added under a name the table has takes that route's place, children and all.
  for (const record of withStandIns(routes)) router.addRoute(record)
  return router
}

/**
 * Imports every view that the route table loads on its first visit. Called before the tests of a
 * file, so that transforming and importing them is paid outside the tests' waits.
 */
export async function loadRouteViews(records: readonly RouteRecordRaw[] = routes): Promise<void> {
  await Promise.all(
    records.map(async (record) => {
      if (typeof record.component === 'function') await (record.component as () => Promise<unknown>)()
      if (record.children) await loadRouteViews(record.children)
    }),
  )
}

/** Mounts a component with the interface's router (in memory), state store and UI kit. */
export function mountWithApp<C extends Component>(component: C, router: Router = testRouter()) {
  const options = { global: { plugins: [router, createPinia(), createUiKit()] }, attachTo: document.body }
  return { wrapper: mount(component, options as ComponentMountingOptions<C>), router }
}
