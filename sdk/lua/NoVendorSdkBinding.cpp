// The vendor SDKs of targets that have none: nothing to bind.
#include <functional>

#include "sdk/lua/SdkBinding.h"

namespace eh::sdk {

void RegisterVendorSdkBindings(std::function<void(std::function<void()>)>) {}

}  // namespace eh::sdk
