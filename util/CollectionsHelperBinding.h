// Lua glue for CollectionsHelper, Helper and TweenExtensions (with SetNumberId and
// SetStringId as operations of tween objects).
//
// Scripts' forms: lists are sequence tables, maps are tables. A "sequence" is a sequence
// table, a FindAll result, or an iterator: a function answering the next element (nil at
// the end) or an enumerator (MoveNext/Current) consumed from where it stands.
//   CollectionsHelper.RemoveUntil(list, fn)      CollectionsHelper.SafeAdd(map, k, v)
//   CollectionsHelper.TryGetValue(map, k)        CollectionsHelper.JoinToString(seq, sep)
//   CollectionsHelper.MaxElement(seq, fn)        CollectionsHelper.MinElement(seq, fn)
//   CollectionsHelper.FindAll(list, fn) -> :GetEnumerator(), :Iterate(), :ToTable()
//   Helper.InvokeAction(fn, ...)                 Helper.InvokeFunc(fn, ...)  (0..4 arguments)
// An element's text form is tostring's.
//
// Thread: frame loop only.
#pragma once

namespace eh::script {
class LuaEnv;
}

namespace eh::util {

void BindCollectionsHelper(script::LuaEnv& env);
// Adds BindCollectionsHelper to the binding registry.
void RegisterCollectionsHelperBinding();

}  // namespace eh::util
