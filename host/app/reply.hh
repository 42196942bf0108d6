#pragma once
// Turning what a command produced into the page's answer.
#include "host/app/invoke.hh"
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

}  // namespace host
