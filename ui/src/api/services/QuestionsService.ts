import type { CancellablePromise } from '../core/CancellablePromise'
import type { HttpRequest } from '../core/HttpRequest'
import type { Question } from '../models'

export class QuestionsService {
  constructor(readonly httpRequest: HttpRequest) {}

  getAllQuestions(): CancellablePromise<Question[]> {
    return this.httpRequest.request({ method: 'GET', url: '/api/v1/questions' })
  }
}
