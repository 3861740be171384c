// The binding's name for the host's byte array (engine/Bytes.h); Stack<Bytes> crosses it
// as a Lua string with the same bytes.
#pragma once

#include "engine/Bytes.h"

namespace eh::script {
using engine::Bytes;
}  // namespace eh::script
