// Component types by name: what scripts (AddComponent("Health")), scene files and
// templates use to add a component without its C++ type at hand, the fields a scene file
// may set on it, and the methods named messages reach.
//
//   ComponentFactory::Register<Health>();                 // "Health"
//   ComponentFactory::Field("Health", "Max", &Health::max);
//   ComponentFactory::Message("Health", "OnHit", &Health::OnHit);  // void OnHit(double)
//   ComponentFactory::Add(obj, "Health");
//
// Types registered later replace earlier ones of the same name.
//
// Thread: registration from any thread (guarded); Add and lookups on the frame loop.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/Math.h"
#include "engine/Object.h"

namespace eh::engine {

// What a scene file can give a field.
enum class FieldKind { Bool, Number, Text, Vector2, Vector3, Vector4, Color, Any };
using FieldValue = std::variant<bool, double, std::string, Vector2, Vector3, Vector4, Color>;

const char* FieldKindName(FieldKind k);

struct ComponentType {
  // A new component, not yet on any object, and the frame hooks it overrides.
  struct Made {
    std::shared_ptr<Component> component;
    uint32_t hooks = 0;
  };
  using Setter = std::function<void(Component&, const FieldValue&)>;
  using MessageFn = std::function<void(Component&, const MessageArg&)>;
  struct FieldInfo {
    FieldKind kind;
    Setter set;
  };

  std::string name;
  std::function<Made()> make;
  std::map<std::string, FieldInfo, std::less<>> fields;
  // Types whose fields are not known ahead (script components): any name, any kind.
  std::function<void(Component&, const std::string&, const FieldValue&)> setAnyField;
  std::map<std::string, MessageFn, std::less<>> messages;

  // The field's kind, Any for types that take any field, or null when it has none such.
  const FieldKind* FindField(std::string_view field) const;
  void SetField(Component& c, const std::string& field, const FieldValue& v) const;
};

class ComponentFactory {
 public:
  static void Register(std::string typeName, std::function<ComponentType::Made()> make);
  // A maker of bare components and the hooks they override.
  static void Register(std::string typeName, std::function<std::shared_ptr<Component>()> make,
                       uint32_t hooks);
  template <class T>
  static void Register() {
    Register(std::string(T::StaticTypeName()), [] {
      return ComponentType::Made{std::make_shared<T>(), HooksOf<T>()};
    });
  }
  // A type whose fields any scene file may set, through setAny (script components).
  static void RegisterOpen(
      std::string typeName, std::function<ComponentType::Made()> make,
      std::function<void(Component&, const std::string&, const FieldValue&)> setAny);
  static void Unregister(std::string_view typeName);

  static void Field(std::string_view typeName, std::string field, FieldKind kind,
                    ComponentType::Setter set);
  template <class T, class V>
  static void Field(std::string_view typeName, std::string field, V T::*member) {
    Field(typeName, std::move(field), KindOf<V>(), [member](Component& c, const FieldValue& v) {
      auto& t = static_cast<T&>(c);
      if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, std::string> ||
                    std::is_same_v<V, Vector2> || std::is_same_v<V, Vector3> ||
                    std::is_same_v<V, Vector4> || std::is_same_v<V, Color>)
        t.*member = std::get<V>(v);
      else
        t.*member = static_cast<V>(std::get<double>(v));
    });
  }
  static void Message(std::string_view typeName, std::string method, ComponentType::MessageFn fn);
  // A method taking one argument of the message's kinds (bool, a number, text, a scene
  // object) or none.
  template <class T, class A>
  static void Message(std::string_view typeName, std::string method, void (T::*fn)(A)) {
    using D = std::remove_cvref_t<A>;
    Message(typeName, std::move(method),
            [fn](Component& c, const MessageArg& arg) { (static_cast<T&>(c).*fn)(ArgAs<D>(arg)); });
  }
  template <class T>
  static void Message(std::string_view typeName, std::string method, void (T::*fn)()) {
    Message(typeName, std::move(method),
            [fn](Component& c, const MessageArg&) { (static_cast<T&>(c).*fn)(); });
  }

  static bool Has(std::string_view typeName) { return Find(typeName) != nullptr; }
  // Null when no type has that name.
  static std::shared_ptr<const ComponentType> Find(std::string_view typeName);
  // Adds a component of that type; std::invalid_argument naming it when there is none.
  static Component& Add(SceneObject& obj, std::string_view typeName);
  static std::vector<std::string> TypeNames();

  // The message argument as a parameter of type D: numbers convert between integer and
  // float, anything converts to its text form for a text parameter; otherwise a mismatch
  // is std::invalid_argument.
  template <class D>
  static D ArgAs(const MessageArg& arg);

 private:
  template <class V>
  static constexpr FieldKind KindOf() {
    if constexpr (std::is_same_v<V, bool>)
      return FieldKind::Bool;
    else if constexpr (std::is_arithmetic_v<V>)
      return FieldKind::Number;
    else if constexpr (std::is_same_v<V, std::string>)
      return FieldKind::Text;
    else if constexpr (std::is_same_v<V, Vector2>)
      return FieldKind::Vector2;
    else if constexpr (std::is_same_v<V, Vector3>)
      return FieldKind::Vector3;
    else if constexpr (std::is_same_v<V, Vector4>)
      return FieldKind::Vector4;
    else {
      static_assert(std::is_same_v<V, Color>, "no scene field kind for this type");
      return FieldKind::Color;
    }
  }
  static std::string ArgText(const MessageArg& arg);
  [[noreturn]] static void Mismatch(const char* wanted);
};

template <class D>
D ComponentFactory::ArgAs(const MessageArg& arg) {
  if constexpr (std::is_same_v<D, std::string>) {
    return ArgText(arg);
  } else if constexpr (std::is_same_v<D, bool>) {
    if (auto* b = std::get_if<bool>(&arg)) return *b;
    Mismatch("a boolean");
  } else if constexpr (std::is_arithmetic_v<D>) {
    if (auto* i = std::get_if<int64_t>(&arg)) return static_cast<D>(*i);
    if (auto* d = std::get_if<double>(&arg)) return static_cast<D>(*d);
    Mismatch("a number");
  } else if constexpr (std::is_same_v<D, std::shared_ptr<SceneObject>>) {
    if (auto* o = std::get_if<std::shared_ptr<SceneObject>>(&arg)) return *o;
    if (std::holds_alternative<std::monostate>(arg)) return nullptr;
    Mismatch("a scene object");
  } else {
    static_assert(std::is_same_v<D, MessageArg>, "no message argument of this type");
    return arg;
  }
}

}  // namespace eh::engine
