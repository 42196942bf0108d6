import { flushPromises } from '@vue/test-utils'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import DesktopTutorialsView from '@/views/DesktopTutorialsView.vue'
import { FakeHost } from '../support/fakeHost'
import { deferred, FakeService, json } from '../support/fakeService'
import { mountWithApp } from '../support/mount'
import { cleanUpAfterEach, stubLayout } from '../support/tableFlows'

let service: FakeService

beforeEach(() => {
  new FakeHost().install()
  service = new FakeService().install()
  stubLayout()
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

cleanUpAfterEach()

describe('help page', () => {
  const questions = [
    { id: 1, title: 'How do I play?', content: 'Install\r\nthen play' },
    { id: 2, title: 'Where are my scores?' },
    { id: 3, title: 'Is it safe?', content: '<img src="x" onerror="alert(1)">yes' },
  ]

  it('shows one closed panel per question, one answer open at a time', async () => {
    const reply = deferred<Response>()
    service.on('GET /api/v1/questions', () => reply.promise)
    const { wrapper } = mountWithApp(DesktopTutorialsView)
    await flushPromises()
    expect(wrapper.find('.loading-overlay').exists()).toBe(true)
    reply.resolve(json(200, questions))
    await flushPromises()
    expect(wrapper.find('.loading-overlay').exists()).toBe(false)

    const panels = wrapper.findAll('.va-collapse')
    expect(panels.map((panel) => panel.find('.va-collapse__header__text').text())).toEqual(questions.map((q) => q.title))
    const opened = () => wrapper.findAll('.va-collapse').map((panel) => panel.classes().includes('va-collapse--expanded'))
    expect(opened()).toEqual([false, false, false])
    // A panel renders its answer once opened; opening one closes the other.
    const shown: string[] = []
    for (const [index, panel] of panels.entries()) {
      await panel.find('.va-collapse__header').trigger('click')
      expect(opened()).toEqual(questions.map((_q, position) => position === index))
      shown.push(panel.find('.va-collapse__body p').element.innerHTML)
    }
    expect(shown).toEqual(['Install<br>then play', '', '<img>yes'])
    await panels[2].find('.va-collapse__header').trigger('click')
    expect(opened()).toEqual([false, false, false])
  })

  it('a failed request leaves the page empty', async () => {
    service.on('GET /api/v1/questions', () => json(500, { errors: ['down'] }))
    const { wrapper } = mountWithApp(DesktopTutorialsView)
    await flushPromises()
    expect(wrapper.find('.loading-overlay').exists()).toBe(false)
    expect(wrapper.findAll('.va-collapse')).toHaveLength(0)
    expect(console.error).toHaveBeenCalled()
  })
})
