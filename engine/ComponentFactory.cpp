/*
 * Keeps a process-wide table of component types by name and builds components from it. Registering
 * puts in a new entry, and Field and Message then extend it, so the type must be registered first;
 * registering the name again starts over with no fields or messages. Entries are never changed
 * once stored: an edit swaps in a changed copy under the lock, so whoever got one from Find can
 * read it without locking. Add makes a component through its entry, and
 * Component::ReceiveNamedMessage looks up its handler there by the component's TypeName.
 */
#include "engine/ComponentFactory.h"

#include <mutex>
#include <stdexcept>

namespace eh::engine {
namespace {

struct Registry {
  std::mutex mu;
  // The transparent std::less<> lets a string_view be looked up without building a string.
  std::map<std::string, std::shared_ptr<ComponentType>, std::less<>> types;
};

Registry& Reg() {
  // Built on first use, so a static initializer in another source file can register types whatever
  // the initialization order.
  static Registry r;
  return r;
}

// Edits copy the entry, so lookups that hold the old one keep a consistent view.
template <class F>
void Edit(std::string_view typeName, F f) {
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.types.find(typeName);
  if (it == r.types.end())
    throw std::invalid_argument("no component type named '" + std::string(typeName) + "'");
  auto copy = std::make_shared<ComponentType>(*it->second);
  // If f throws, the stored entry is still the old one. f runs with the mutex held, so it must not
  // call back into the factory.
  f(*copy);
  it->second = std::move(copy);
}

}  // namespace

const char* FieldKindName(FieldKind k) {
  switch (k) {
    case FieldKind::Bool:
      return "a boolean";
    case FieldKind::Number:
      return "a number";
    case FieldKind::Text:
      return "a string";
    case FieldKind::Vector2:
      return "an array of 2 numbers";
    case FieldKind::Vector3:
      return "an array of 3 numbers";
    case FieldKind::Vector4:
      return "an array of 4 numbers";
    case FieldKind::Color:
      return "an array of 4 numbers (r, g, b, a)";
    case FieldKind::Any:
      return "a value";
  }
  // Reached only by a value outside the enumerators.
  return "a value";
}

const FieldKind* ComponentType::FindField(std::string_view field) const {
  // Static because callers get a pointer to it. A pointer to a declared field's kind lives only as
  // long as this ComponentType, so hold the shared_ptr from Find while using it.
  static const FieldKind kAny = FieldKind::Any;
  auto it = fields.find(field);
  if (it != fields.end()) return &it->second.kind;
  return setAnyField ? &kAny : nullptr;
}

// A declared field wins over setAnyField. The kind is not compared here: a setter built from a
// member pointer throws std::bad_variant_access when v holds another alternative.
void ComponentType::SetField(Component& c, const std::string& field, const FieldValue& v) const {
  auto it = fields.find(field);
  if (it != fields.end())
    it->second.set(c, v);
  else if (setAnyField)
    setAnyField(c, field, v);
  else
    throw std::invalid_argument(name + " has no field '" + field + "'");
}

void ComponentFactory::Register(std::string typeName, std::function<ComponentType::Made()> make) {
  auto t = std::make_shared<ComponentType>();
  // Copied, not moved, since typeName is still needed as the map key below.
  t->name = typeName;
  t->make = std::move(make);
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  r.types[std::move(typeName)] = std::move(t);
}

void ComponentFactory::Register(std::string typeName,
                                std::function<std::shared_ptr<Component>()> make, uint32_t hooks) {
  Register(std::move(typeName), [make = std::move(make), hooks] {
    return ComponentType::Made{make(), hooks};
  });
}

void ComponentFactory::RegisterOpen(
    std::string typeName, std::function<ComponentType::Made()> make,
    std::function<void(Component&, const std::string&, const FieldValue&)> setAny) {
  auto t = std::make_shared<ComponentType>();
  t->name = typeName;
  t->make = std::move(make);
  t->setAnyField = std::move(setAny);
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  r.types[std::move(typeName)] = std::move(t);
}

void ComponentFactory::Unregister(std::string_view typeName) {
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  // An unknown name is ignored. Holders of the erased entry keep it alive through their
  // shared_ptr.
  if (auto it = r.types.find(typeName); it != r.types.end()) r.types.erase(it);
}

void ComponentFactory::Field(std::string_view typeName, std::string field, FieldKind kind,
                             ComponentType::Setter set) {
  Edit(typeName, [&](ComponentType& t) { t.fields[std::move(field)] = {kind, std::move(set)}; });
}

void ComponentFactory::Message(std::string_view typeName, std::string method,
                               ComponentType::MessageFn fn) {
  Edit(typeName, [&](ComponentType& t) { t.messages[std::move(method)] = std::move(fn); });
}

std::shared_ptr<const ComponentType> ComponentFactory::Find(std::string_view typeName) {
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  auto it = r.types.find(typeName);
  return it == r.types.end() ? nullptr : it->second;
}

Component& ComponentFactory::Add(SceneObject& obj, std::string_view typeName) {
  auto t = Find(typeName);
  if (!t) throw std::invalid_argument("no component type named '" + std::string(typeName) + "'");
  // Find has released the lock by now, so the maker may itself use the factory.
  auto m = t->make();
  return obj.AddComponent(std::move(m.component), m.hooks);
}

std::vector<std::string> ComponentFactory::TypeNames() {
  auto& r = Reg();
  std::lock_guard lock(r.mu);
  std::vector<std::string> out;
  // The map is ordered, so names come out sorted.
  for (auto& [k, v] : r.types) out.push_back(k);
  return out;
}

std::string ComponentFactory::ArgText(const MessageArg& arg) {
  struct {
    std::string operator()(std::monostate) const { return ""; }
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const {
      char buf[64];
      // 14 significant digits hide binary rounding: 0.1 + 0.2 gives "0.3", and 3.0 gives "3".
      std::snprintf(buf, sizeof buf, "%.14g", d);
      return buf;
    }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const std::shared_ptr<SceneObject>& o) const {
      return o ? o->Name() : "";
    }
    std::string operator()(const std::shared_ptr<ScriptValue>&) const { return "table"; }
  } text;
  return std::visit(text, arg);
}

// wanted completes the sentence, as in "the message's argument is not a number".
void ComponentFactory::Mismatch(const char* wanted) {
  throw std::invalid_argument(std::string("the message's argument is not ") + wanted);
}

// ---- the default message receiver of host components

bool Component::ReceiveNamedMessage(std::string_view method, const MessageArg& arg) {
  auto t = ComponentFactory::Find(TypeName());
  if (!t) return false;
  auto it = t->messages.find(method);
  if (it == t->messages.end()) return false;
  it->second(*this, arg);
  return true;
}

}  // namespace eh::engine
