// Binds Transform (engine/Object.h), a component with the object's place, rotation
// and scale. Thread: frame loop only.
#include "engine/lua/EngineBinders.h"

#include "engine/Object.h"
#include "engine/lua/ValueTypes.h"
#include "script/lua/Bind.h"

namespace eh::script {

// Members whose signatures already suit scripts are bound directly; the lambdas are there where
// something must be adapted, such as the default for keepWorld, the signed child count or the
// index that starts at 1. A property given a getter alone cannot be assigned from scripts, which
// is why LocalScale can be set but LossyScale, the matrices and the three axes can only be read.
void BindTransform(LuaEnv& env) {
  using engine::Component;
  using engine::Transform;
  // Assigning Parent has no room for a second argument, so its setter fixes the world flag to
  // true; a script that wants the other behaviour has to call SetParent. Both take a pointer, and
  // nil arrives as null, which makes the transform a root.
  BindClass<Transform>(env, "Transform")
      .Base<Component>()
      .Property(
          "Parent", &Transform::Parent, [](Transform& t, Transform* p) { t.SetParent(p, true); },
          "The parent transform, or nil; setting it keeps the world place.")
      .Method(
          "SetParent",
          [](Transform& t, Transform* p, std::optional<bool> keepWorld) {
            // The optional keeps "not given" apart from false: SetParent(p) and SetParent(p, true)
            // both do the same as assigning Parent, and only an explicit false passes false on.
            t.SetParent(p, keepWorld.value_or(true));
          },
          Params("parent, keepWorld"),
          "Moves the object below the parent (nil: a root), keeping its world place unless false.")
      .Property(
          "ChildCount",
          [](const Transform& t) { return static_cast<int64_t>(t.Children().size()); },
          "How many children it has.")
      .Method(
          "GetChild",
          [](const Transform& t, int64_t i) -> Transform* {
            // The size is cast to a signed type so that a negative index compares as negative and
            // is refused. With three children 1 to 3 pass, while 0, -1 and 4 throw; with no
            // children even 1 throws, as 1 is greater than 0.
            if (i < 1 || i > static_cast<int64_t>(t.Children().size()))
              throw std::out_of_range("GetChild: index 1.." + std::to_string(t.Children().size()));
            // Scripts count from 1 and the vector from 0, so index 1 reads element 0 and index 3
            // element 2. The test above must come first: it guarantees that i - 1 is not negative,
            // so the cast to size_t cannot wrap round to a huge index.
            return t.Children()[static_cast<size_t>(i - 1)];
          },
          Params("index"), "The child of that index, 1..ChildCount.")
      .Method(
          "FindChild", [](const Transform& t, const std::string& n) { return t.FindChild(n); },
          Params("name"), "The direct child whose object has that name, or nil.")
      .Method(
          "IsChildOf", [](const Transform& t, const Transform& a) { return t.IsChildOf(a); },
          Params("ancestor"), "Whether the transform is below that one.")
      .Property("Position", &Transform::Position, &Transform::SetPosition, "The world position.")
      .Property("LocalPosition", &Transform::LocalPosition, &Transform::SetLocalPosition,
                "The position in the parent's space.")
      .Property("Rotation", &Transform::Rotation, &Transform::SetRotation, "The world rotation.")
      .Property("LocalRotation", &Transform::LocalRotation, &Transform::SetLocalRotation,
                "The rotation relative to the parent.")
      .Property("EulerAngles", &Transform::EulerAngles, &Transform::SetEulerAngles,
                "The world rotation as Euler angles in degrees.")
      .Property("LocalEulerAngles", &Transform::LocalEulerAngles, &Transform::SetLocalEulerAngles,
                "The local rotation as Euler angles in degrees.")
      .Property("LocalScale", &Transform::LocalScale, &Transform::SetLocalScale,
                "The scale relative to the parent.")
      .Property("LossyScale", &Transform::LossyScale,
                "The world scale (exact without rotated parents).")
      .Property("LocalToWorldMatrix", &Transform::LocalToWorldMatrix, "Local space to world space.")
      .Property("WorldToLocalMatrix", &Transform::WorldToLocalMatrix, "World space to local space.")
      .Property("Forward", &Transform::Forward, "The local forward axis (+Z) in the world.")
      .Property("Right", &Transform::Right, "The local right axis (+X) in the world.")
      .Property("Up", &Transform::Up, "The local up axis (+Y) in the world.")
      .Method("TransformPoint", &Transform::TransformPoint, Params("point"),
              "A local point in world space.")
      .Method("InverseTransformPoint", &Transform::InverseTransformPoint, Params("point"),
              "A world point in local space.")
      .Method("TransformDirection", &Transform::TransformDirection, Params("direction"),
              "A local direction in world space.")
      .Method("InverseTransformDirection", &Transform::InverseTransformDirection,
              Params("direction"), "A world direction in local space.")
      .Method("Translate", &Transform::Translate, Params("offset"),
              "Moves the local position by the offset.")
      .Method("Rotate", &Transform::Rotate, Params("eulerDegrees"),
              "Turns the local rotation by Euler angles in degrees.");
}

}  // namespace eh::script
