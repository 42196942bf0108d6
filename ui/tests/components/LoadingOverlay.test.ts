import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { createVuestic } from 'vuestic-ui'
import LoadingOverlay from '@/components/LoadingOverlay.vue'

describe('loading overlay', () => {
  it('covers the window with a large spinner only while active', async () => {
    const wrapper = mount(LoadingOverlay, { props: { isActive: true }, global: { plugins: [createVuestic()] } })
    expect(wrapper.find('.loading-overlay .va-progress-circle').exists()).toBe(true)
    const circle = wrapper.findComponent({ name: 'VaProgressCircle' })
    expect(circle.props()).toMatchObject({ size: 'large', indeterminate: true })
    await wrapper.setProps({ isActive: false })
    expect(wrapper.find('.loading-overlay').exists()).toBe(false)
    expect(wrapper.html()).toBe('<!--v-if-->')
  })
})
