// The composition root of the script binding: the one place that names every
// subsystem's registration. Adding a bound class to a subsystem changes nothing here;
// adding a subsystem adds one line.
// Thread: any, before the first environment is created; idempotent.
#pragma once

namespace eh::app {

void RegisterBindings();

}  // namespace eh::app
