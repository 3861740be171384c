/*
 * Turns scene JSON into live scene objects in two stages. Checker walks the parsed document and
 * fills a SceneSpec, throwing SceneError at the first thing that does not fit; Build then walks
 * that spec and creates the objects, parents before children. SceneFiles reads the text and joins
 * the two stages. Checking ends before building starts, so a file that fails a check makes no
 * objects.
 */
#include "engine/Scene.h"

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

namespace eh::engine {
namespace {

using Json = nlohmann::json;

// The methods pass down a place, a path such as "objects[0].children[2].components[1].type" that
// grows with each level, so an error can name the exact spot.
class Checker {
 public:
  explicit Checker(const std::string& file) : file_(file) {}

  [[noreturn]] void Fail(const std::string& place, const std::string& what) const {
    throw SceneError(file_ + ": " + (place.empty() ? std::string("top level") : place) + ": " +
                     what);
  }

  // Refuses any key outside the allowed list, so a misspelt optional key is an error instead of
  // quietly leaving the default. Callers check first that obj is an object.
  void Keys(const Json& obj, const std::string& place,
            std::initializer_list<const char*> allowed) const {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
      bool ok = false;
      for (const char* a : allowed) ok = ok || it.key() == a;
      if (!ok) {
        std::string list;
        for (const char* a : allowed) list += std::string(list.empty() ? "" : ", ") + a;
        Fail(place, "unknown key '" + it.key() + "' (known: " + list + ")");
      }
    }
  }

  bool Bool(const Json& v, const std::string& place) const {
    if (!v.is_boolean()) Fail(place, "a boolean expected, got " + std::string(v.type_name()));
    return v.get<bool>();
  }

  // Both bounds are inclusive. A caller that allows several lengths reads the size of the result
  // to see which one it got.
  std::vector<float> Numbers(const Json& v, const std::string& place, size_t min, size_t max,
                             const char* what) const {
    if (!v.is_array() || v.size() < min || v.size() > max)
      Fail(place, std::string(what) + " expected");
    std::vector<float> out;
    for (auto& n : v) {
      if (!n.is_number()) Fail(place, std::string(what) + " expected");
      double d = n.get<double>();
      if (!std::isfinite(d)) Fail(place, "a finite number expected");
      out.push_back(static_cast<float>(d));
    }
    return out;
  }

  Vector3 Vec3(const Json& v, const std::string& place) const {
    auto n = Numbers(v, place, 3, 3, "an array of 3 numbers");
    return {n[0], n[1], n[2]};
  }

  FieldValue Field(const Json& v, FieldKind kind, const std::string& place) const {
    switch (kind) {
      case FieldKind::Bool:
        return Bool(v, place);
      case FieldKind::Number:
        if (!v.is_number()) Fail(place, "a number expected, got " + std::string(v.type_name()));
        return v.get<double>();
      case FieldKind::Text:
        if (!v.is_string()) Fail(place, "a string expected, got " + std::string(v.type_name()));
        return v.get<std::string>();
      case FieldKind::Vector2: {
        auto n = Numbers(v, place, 2, 2, FieldKindName(kind));
        return Vector2(n[0], n[1]);
      }
      case FieldKind::Vector3:
        return Vec3(v, place);
      case FieldKind::Vector4: {
        auto n = Numbers(v, place, 4, 4, FieldKindName(kind));
        return Vector4(n[0], n[1], n[2], n[3]);
      }
      case FieldKind::Color: {
        auto n = Numbers(v, place, 3, 4, "an array of 3 or 4 numbers (r, g, b[, a])");
        // Alpha may be left out: [1, 0, 0] becomes 1, 0, 0, 1.
        return Color{n[0], n[1], n[2], n.size() == 4 ? n[3] : 1.f};
      }
      case FieldKind::Any:
        // With no fixed kind, the JSON value decides. The array length picks the vector, so [1, 2,
        // 3] gives a Vector3, and four numbers give a Vector4, not a Color.
        if (v.is_boolean()) return v.get<bool>();
        if (v.is_number()) return v.get<double>();
        if (v.is_string()) return v.get<std::string>();
        if (v.is_array()) {
          auto n = Numbers(v, place, 2, 4, "an array of 2 to 4 numbers");
          if (n.size() == 2) return Vector2(n[0], n[1]);
          if (n.size() == 3) return Vector3(n[0], n[1], n[2]);
          return Vector4(n[0], n[1], n[2], n[3]);
        }
        Fail(place, "a boolean, number, string or array of numbers expected");
    }
    // Reached only by a kind without a case above; Fail does not return, so no value is needed
    // here.
    Fail(place, "unsupported field kind");
  }

  ComponentSpec Component(const Json& c, const std::string& place) const {
    if (!c.is_object()) Fail(place, "an object expected");
    Keys(c, place, {"type", "enabled", "fields"});
    // The contains test must come first: operator[] on a const Json must not be given a missing
    // key.
    if (!c.contains("type") || !c["type"].is_string()) Fail(place, "\"type\" (a string) expected");
    ComponentSpec spec;
    const std::string type = c["type"].get<std::string>();
    spec.type = ComponentFactory::Find(type);
    if (!spec.type) Fail(place + ".type", "unknown component type '" + type + "'");
    // A Transform is set through the object's own position, rotation and scale keys instead.
    if (type == "Transform") Fail(place + ".type", "every object has its Transform already");
    if (c.contains("enabled")) spec.enabled = Bool(c["enabled"], place + ".enabled");
    if (c.contains("fields")) {
      const Json& f = c["fields"];
      if (!f.is_object()) Fail(place + ".fields", "an object expected");
      // nlohmann::json keeps object keys sorted, so fields are stored, and later set, in key order
      // and not in the order of the file.
      for (auto it = f.begin(); it != f.end(); ++it) {
        std::string fp = place + ".fields." + it.key();
        const FieldKind* kind = spec.type->FindField(it.key());
        if (!kind) Fail(fp, type + " has no field '" + it.key() + "'");
        spec.fields.emplace_back(it.key(), Field(it.value(), *kind, fp));
      }
    }
    return spec;
  }

  ObjectSpec Object(const Json& o, const std::string& place, int depth) const {
    // Roots have depth 0, so depth 64 still passes and 65 fails. The limit also bounds the
    // recursion of Build, which walks the same tree.
    if (depth > 64) Fail(place, "objects nested more than 64 deep");
    if (!o.is_object()) Fail(place, "an object expected");
    Keys(o, place,
         {"name", "active", "persist", "position", "rotation", "scale", "components", "children"});
    ObjectSpec spec;
    if (!o.contains("name") || !o["name"].is_string()) Fail(place, "\"name\" (a string) expected");
    spec.name = o["name"].get<std::string>();
    // Optional keys that are absent leave the ObjectSpec defaults in place.
    if (o.contains("active")) spec.active = Bool(o["active"], place + ".active");
    if (o.contains("persist")) spec.persist = Bool(o["persist"], place + ".persist");
    if (o.contains("position")) spec.position = Vec3(o["position"], place + ".position");
    if (o.contains("rotation")) spec.rotation = Vec3(o["rotation"], place + ".rotation");
    if (o.contains("scale")) spec.scale = Vec3(o["scale"], place + ".scale");
    if (o.contains("components")) {
      const Json& cs = o["components"];
      if (!cs.is_array()) Fail(place + ".components", "an array expected");
      for (size_t i = 0; i < cs.size(); ++i)
        spec.components.push_back(
            Component(cs[i], place + ".components[" + std::to_string(i) + "]"));
    }
    if (o.contains("children")) {
      const Json& ch = o["children"];
      if (!ch.is_array()) Fail(place + ".children", "an array expected");
      for (size_t i = 0; i < ch.size(); ++i)
        spec.children.push_back(
            Object(ch[i], place + ".children[" + std::to_string(i) + "]", depth + 1));
    }
    return spec;
  }

  SceneSpec Scene(std::string_view text) const {
    Json doc;
    try {
      doc = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
      // nlohmann counts bytes; people count lines and columns.
      size_t at = std::min<size_t>(e.byte > 0 ? e.byte - 1 : 0, text.size());
      int line = 1, col = 1;
      for (size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
          ++line;
          col = 1;
        } else {
          ++col;
        }
      }
      std::string why = e.what();
      // Cuts the library's own prefix, as the position is put in front of the message below.
      if (auto p = why.find("syntax error"); p != std::string::npos) why = why.substr(p);
      throw SceneError(file_ + ":" + std::to_string(line) + ":" + std::to_string(col) + ": " + why);
    }
    if (!doc.is_object()) Fail("", "an object with \"objects\" expected");
    Keys(doc, "", {"objects"});
    if (!doc.contains("objects") || !doc["objects"].is_array())
      Fail("", "\"objects\" (an array) expected");
    SceneSpec spec;
    spec.file = file_;
    const Json& objs = doc["objects"];
    for (size_t i = 0; i < objs.size(); ++i)
      spec.objects.push_back(Object(objs[i], "objects[" + std::to_string(i) + "]", 0));
    return spec;
  }

 private:
  // Refers to the caller's string, so a Checker must not outlive it; the parse functions use one
  // only as a temporary.
  const std::string& file_;
};

// Creates one object and its subtree. State that hooks may look at is set before the components go
// on, because AddComponent runs Awake and OnEnable at once.
SceneObject& Build(Engine& engine, const ObjectSpec& spec, Transform* parent) {
  auto obj = engine.CreateSceneObjectPtr(spec.name);
  // Done before any component is added, so that an inactive object's components get no OnEnable.
  if (!spec.active) obj->SetActive(false);
  Transform& t = obj->GetTransform();
  if (parent) t.SetParent(parent, false);
  t.SetLocalPosition(spec.position);
  t.SetLocalEulerAngles(spec.rotation);
  t.SetLocalScale(spec.scale);
  if (spec.persist) engine.PersistAcrossSceneLoads(*obj);
  for (auto& c : spec.components) {
    auto made = c.type->make();
    // Fields are set on the still unattached component, so Awake and OnEnable already see the
    // values from the file.
    for (auto& [field, value] : c.fields) c.type->SetField(*made.component, field, value);
    if (!c.enabled) made.component->SetEnabled(false);
    obj->AddComponent(std::move(made.component), made.hooks);
    // The remaining components and all children are skipped. The reference returned is then to a
    // destroyed object.
    if (!obj->IsAlive()) return *obj;  // a hook destroyed it
  }
  // Children come after all components, so Awake on this object runs before its children exist.
  // The alive test is repeated for each child because a hook of an earlier one may destroy this
  // object.
  for (auto& child : spec.children)
    if (obj->IsAlive()) Build(engine, child, &t);
  return *obj;
}

}  // namespace

SceneSpec ParseScene(std::string_view json, const std::string& file) {
  return Checker(file).Scene(json);
}

// Same format as a scene, but with exactly one root; Instantiate relies on that count.
SceneSpec ParseTemplate(std::string_view json, const std::string& file) {
  SceneSpec s = Checker(file).Scene(json);
  if (s.objects.size() != 1)
    throw SceneError(file + ": objects: a template has exactly one root object, this one has " +
                     std::to_string(s.objects.size()));
  return s;
}

// Gives one pointer per root, in file order, even for a root that a hook destroyed while it was
// built. The pointers own nothing.
std::vector<SceneObject*> BuildScene(Engine& engine, const SceneSpec& scene, Transform* parent) {
  std::vector<SceneObject*> roots;
  for (auto& o : scene.objects) roots.push_back(&Build(engine, o, parent));
  return roots;
}

std::string SceneFiles::ReadText(const std::string& name) const {
  std::filesystem::path rel(name);
  bool inside = !name.empty() && rel.is_relative() && !rel.has_root_name();
  // Any ".." step is refused, even in a name like "a/../b.json" that would end up inside.
  for (auto& part : rel) inside = inside && part != "..";
  if (!inside) throw SceneError(name + ": a relative path inside the package's assets expected");
  const auto path = engine_.Config().packagedAssetsDir / rel;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw SceneError(name + ": no such scene file in the package (" + path.string() + ")");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void SceneFiles::Load(const std::string& name, bool additive) {
  // Reading and parsing come first, so a missing or malformed file throws before the engine is
  // asked to change scenes.
  auto spec = std::make_shared<SceneSpec>(ParseScene(ReadText(name), name));
  if (additive) {
    BuildScene(engine_, *spec);
    return;
  }
  // The callback shares ownership of the spec, which therefore lives as long as the callback, even
  // past the end of this call.
  engine_.LoadScene(name, [spec](Engine& e) { BuildScene(e, *spec); });
}

SceneObject& SceneFiles::Instantiate(const std::string& name, Transform* parent) {
  auto spec = ParseTemplate(ReadText(name), name);
  // front() is valid because ParseTemplate has refused anything but a single root.
  return *BuildScene(engine_, spec, parent).front();
}

}  // namespace eh::engine
