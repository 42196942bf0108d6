#pragma once
// Turning what a command produced into the page's answer.
#include <functional>
#include <memory>
#include <utility>

#include "host/app/invoke.hh"
#include "host/app/runtime.hh"
#include "host/base/result.hh"

namespace host {

// What a command gives back: the JSON value it resolves with, or the text it is refused with.
using Reply = host::Result<Json>;

// Resolves the call with the value (strings that are not UTF-8 reach the page with U+FFFD for
// their bad bytes) or rejects it with the text.
inline void answer(Responder& responder, const Reply& reply) {
  if (reply) responder.resolve(reply.value());
  else responder.reject(reply.error());
}

// Rejects the call with the text: a refusal before any work began.
inline void answer(Responder& responder, const host::Failure& refusal) { responder.reject(refusal.message); }

// Resolves the call with null when the work was done, else rejects it with the text.
inline void answer(Responder& responder, const host::Result<void>& done) {
  if (done) responder.resolve(nullptr);
  else responder.reject(done.error());
}

// What work returns to leave its call unanswered for good: answer() hands the responder to
// `keep`, which holds it (a responder dropped unanswered rejects the call). The updater's install
// answers so once the installer runs: the process ends, and the page must not go on.
struct KeepUnanswered {
  std::function<void(Responder)> keep;
};

// Rejects the call with the text, or keeps it unanswered.
inline void answer(Responder& responder, host::Result<KeepUnanswered> kept) {
  if (!kept) return responder.reject(kept.error());
  kept->keep(std::move(responder));
}

// A job for a worker thread: runs `work` and answers the call with what it returns (any value
// answer() takes). For work that has its own queue; answer_from_worker() is the common case.
template <class Work>
std::function<void()> answering(Responder responder, Work work) {
  // Jobs are copied, responders cannot be: the job shares its one responder.
  auto held = std::make_shared<Responder>(std::move(responder));
  return [held, work = std::move(work)]() mutable { answer(*held, work()); };
}

// Runs `work` on a worker of the runtime and answers the call from there with what it returns:
// how a command whose work must not hold the main thread (disk, network, keyring) answers.
template <class Work>
void answer_from_worker(Runtime& runtime, Responder responder, Work work) {
  runtime.spawn(answering(std::move(responder), std::move(work)));
}

}  // namespace host
