#pragma once
// A route group: one area of the web face (the API's links, QR codes, the
// viewer's own pages...) as a class that owns its handlers and puts them into
// the one route table itself.
//
// Work that answers later (the store's threads, the password workers) may
// come back after the group is gone: the store answers what it still holds
// as it closes. The one rule for it: such work captures nothing of the group
// but a ticket of the group's Presence (its last member, so gone first), and
// reaches the group only through Presence::Run, whose gone branch answers
// 503. The request itself stays until Done is called; copies of values are
// always fine. (Sign-in owns the threads its work runs on, its account
// store's, and stops them before it goes: its work cannot outlive it.)

#include "request/Presence.h"
#include "request/RouteTable.h"

namespace KurzoShare::Web {

class RouteGroup {
public:
    virtual ~RouteGroup() = default;
    // The routes hold this group: it outlives Table's use.
    virtual void AddTo(RouteTable &Table) = 0;
};

} // namespace KurzoShare::Web
