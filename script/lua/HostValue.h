// The Lua conversions of the hotfix parameter dictionary (engine/HostDictionary.h): the
// binding converts std::shared_ptr<HostDictionary> (null = nil) with them.
//
// Thread: frame loop only.
#pragma once

#include "engine/HostDictionary.h"

struct lua_State;

namespace eh::script {

using engine::HostDictionary;
using engine::HostDictionaryPtr;
using engine::HostValue;

// From the table at idx. String keys only; an entry whose key is not a string or whose
// value is not a boolean, number or string is dropped with a warning line naming it.
// Keys are taken in sorted order, so the result does not depend on table layout.
HostDictionary HostDictionaryFromLua(lua_State* L, int idx);
// Pushes a new table with one field per entry, in order (a null entry sets nothing).
void PushHostDictionary(lua_State* L, const HostDictionary& d);

}  // namespace eh::script
