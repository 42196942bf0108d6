#pragma once
// The event service ("plugin:event|..."): events sent by a page to every page of the host.
//   emit {event, payload}             delivers the event to every page
//   emit_to {target, event, payload}  delivers it when the target names an open window (or
//                                     any target), and nowhere otherwise
//   listen {event, ...}               acknowledges with a listener number
//   unlisten {event, eventId}         acknowledges
// The bridge delivers every host event to the page and dispatches it to the page's own
// listeners, so the host keeps no list of listeners: listen and unlisten only check the name.
#include <memory>

#include "host/app/service.hh"

namespace host {

// Event names: letters, digits, "-", "/", ":" and "_", not empty.
bool valid_event_name(const std::string& name);

std::unique_ptr<Service> make_event_service();

}  // namespace host
