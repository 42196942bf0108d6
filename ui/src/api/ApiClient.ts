import type { ApiConfig } from './core/ApiConfig'
import { FetchHttpRequest, type HttpRequest, type HttpRequestConstructor } from './core/HttpRequest'
import { BrandsService } from './services/BrandsService'
import { DefaultService } from './services/DefaultService'
import { FrameworkService } from './services/FrameworkService'
import { LauncherService } from './services/LauncherService'
import { NewsService } from './services/NewsService'
import { PinballService } from './services/PinballService'
import { QuestionsService } from './services/QuestionsService'
import { UserService } from './services/UserService'

/** One client of the product's API: one executor and the eight service objects on it. */
export class ApiClient {
  readonly brands: BrandsService
  readonly default: DefaultService
  readonly framework: FrameworkService
  readonly launcher: LauncherService
  readonly news: NewsService
  readonly pinball: PinballService
  readonly questions: QuestionsService
  readonly user: UserService
  readonly request: HttpRequest

  constructor(config?: Partial<ApiConfig>, HttpRequestKind: HttpRequestConstructor = FetchHttpRequest) {
    this.request = new HttpRequestKind({
      BASE: config?.BASE ?? '',
      VERSION: config?.VERSION ?? '1.0.0',
      WITH_CREDENTIALS: config?.WITH_CREDENTIALS ?? false,
      CREDENTIALS: config?.CREDENTIALS ?? 'include',
      TOKEN: config?.TOKEN,
      USERNAME: config?.USERNAME,
      PASSWORD: config?.PASSWORD,
      HEADERS: config?.HEADERS,
      ENCODE_PATH: config?.ENCODE_PATH,
    })
    this.brands = new BrandsService(this.request)
    this.default = new DefaultService(this.request)
    this.framework = new FrameworkService(this.request)
    this.launcher = new LauncherService(this.request)
    this.news = new NewsService(this.request)
    this.pinball = new PinballService(this.request)
    this.questions = new QuestionsService(this.request)
    this.user = new UserService(this.request)
  }
}
