// Registers the script binding of the SDK bridges (ads, customer support). Call once at
// start-up, before the first environment is made.
// Thread: any, before the first environment is created.
#pragma once

namespace eh::sdk {

void RegisterSdkBindings();

}  // namespace eh::sdk
