// Registers every host class binding with the binding registry, so each script
// environment made afterwards sees them. Call once at start-up (idempotent).
// Thread: any, before the first environment is created.
#pragma once

namespace eh::boot {

void RegisterHostBindings();

}  // namespace eh::boot
