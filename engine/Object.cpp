/*
 * Implements the state changes and lookups of scene objects and components, and the transform
 * tree. Changes to the enabled and active flags, new components and new parents are recorded here
 * first and then reported to the Engine, which reads the updated state. World position, rotation
 * and scale are not stored: each read walks up the parents, so a change to a parent shows at once
 * in everything below it, at a cost that grows with depth.
 */
#include "engine/Object.h"

#include <algorithm>
#include <stdexcept>

#include "engine/Engine.h"
#include "engine/Error.h"

namespace eh::engine {

Component::~Component() = default;

std::shared_ptr<SceneObject> Component::OwnerPtr() const {
  return owner_ ? owner_->shared_from_this() : nullptr;
}

std::shared_ptr<void> Component::HandleKeepsAlive() const {
  return owner_ ? owner_->shared_from_this() : nullptr;
}

void Component::SetEnabled(bool on) {
  // Setting the same value again must not report a change to the engine.
  if (enabled_ == on) return;
  enabled_ = on;
  // A destroyed or unattached component still records the flag, but the engine is not told.
  if (owner_ && alive_) owner_->GetEngine().OnEnabledChanged(*this);
}

bool Component::IsActiveAndEnabled() const {
  return alive_ && enabled_ && owner_ && owner_->IsAlive() && owner_->IsActiveInHierarchy();
}

void Component::StartRoutine(Routine routine) {
  // There is no owner until Attach has run, so a routine started in a component's constructor is
  // dropped.
  if (!owner_) return;
  owner_->GetEngine().StartRoutineOn(*this, std::move(routine));
}

void Component::StopAllRoutines() {
  if (owner_) owner_->GetEngine().StopRoutinesOf(*this);
}

SceneObject::SceneObject(Engine& e, std::string name) : engine_(&e), name_(std::move(name)) {}

SceneObject::~SceneObject() = default;

void SceneObject::SetActive(bool on) {
  if (active_ == on) return;
  active_ = on;
  if (alive_) engine_->OnActiveChanged(*this);
}

bool SceneObject::IsActiveInHierarchy() const {
  // Walks from this object to the root and stops at the first inactive one, so an active child of
  // an inactive grandparent answers false.
  for (const SceneObject* o = this; o;
       o = o->transform_ && o->transform_->Parent() ? &o->transform_->Parent()->Owner() : nullptr)
    if (!o->active_) return false;
  return true;
}

std::vector<Component*> SceneObject::GetComponents(std::string_view typeName) const {
  std::vector<Component*> out;
  for (auto& c : components_)
    if (c->IsAlive() && c->TypeName() == typeName) out.push_back(c.get());
  return out;
}

int SceneObject::SendNamedMessage(std::string_view method, const MessageArg& arg) {
  int n = 0;
  // The copy also keeps each receiver in memory during its own call. Components added by a
  // receiver miss this message, and those destroyed on the way are skipped below.
  auto comps = components_;  // receivers may add or destroy components
  for (auto& c : comps) {
    if (!c->IsAlive()) continue;
    try {
      if (c->ReceiveNamedMessage(method, arg)) ++n;
    } catch (...) {
      ++n;  // it had the method; the failure is its own
      LogCurrentError("a named message");
    }
  }
  return n;
}

Component& SceneObject::AddComponent(std::shared_ptr<Component> c, uint32_t hooks) {
  // Taken before the move, which leaves c empty.
  Component& ref = *c;
  Attach(std::move(c), hooks);
  return ref;
}

void SceneObject::Attach(std::shared_ptr<Component> c, uint32_t hooks) {
  // Its destroy has taken (or is taking) the components it had: a later one would stay.
  if (!alive_) throw std::invalid_argument("AddComponent: the object is destroyed");
  // Owner, hooks and list entry must be in place before OnAttached, so that the component can
  // already reach its object and its siblings from there.
  c->owner_ = this;
  c->hooks_ = hooks;
  components_.push_back(c);
  engine_->OnAttached(*c);
}

Component* SceneObject::GetComponent(std::string_view typeName) const {
  for (auto& c : components_)
    if (c->IsAlive() && c->TypeName() == typeName) return c.get();
  return nullptr;
}

// ---------------------------------------------------------------- transforms

void Transform::Detach() {
  if (parent_) std::erase(parent_->children_, this);
  parent_ = nullptr;
}

void Transform::SetParent(Transform* p, bool keepWorld) {
  if (p == parent_) return;
  // A loop in the tree would make every walk up the parents endless. All checks come before the
  // first change, so a refused call leaves the tree as it was.
  if (p && (p == this || p->IsChildOf(*this)))
    throw std::invalid_argument(
        "SetParent: an object cannot be its own parent or its child's child");
  if (p && !p->IsAlive()) throw std::invalid_argument("SetParent: the parent is destroyed");
  // Its destroy takes the subtree it had: moving it out would leave it behind.
  if (!IsAlive()) throw std::invalid_argument("SetParent: the object is destroyed");
  Vector3 pos{}, scale{};
  Quaternion rot{};
  // Must be read before Detach, while the old parents still count.
  if (keepWorld) {
    pos = Position();
    rot = Rotation();
    scale = LossyScale();
  }
  Detach();
  parent_ = p;
  if (p) p->children_.push_back(this);
  if (keepWorld) {
    SetPosition(pos);
    SetRotation(rot);
    Vector3 ps = p ? p->LossyScale() : Vector3(1.f);
    // World scale 6 under a parent of scale 2 gives local scale 3. Where the parent's scale is 0
    // no division is possible, and the world value is taken as it is.
    auto div = [](float a, float b) { return b == 0.f ? a : a / b; };
    localScale_ = {div(scale.x, ps.x), div(scale.y, ps.y), div(scale.z, ps.z)};
  }
  // The new parents may be inactive where the old ones were active, or the reverse.
  if (IsAlive()) Owner().GetEngine().OnActiveChanged(Owner());
}

Transform* Transform::FindChild(std::string_view name) const {
  for (Transform* c : children_)
    if (c->IsAlive() && c->Owner().Name() == name) return c;
  return nullptr;
}

bool Transform::IsChildOf(const Transform& ancestor) const {
  // Starts at the parent, so a transform is not its own child; descendants at any depth count.
  for (const Transform* t = parent_; t; t = t->parent_)
    if (t == &ancestor) return true;
  return false;
}

Matrix4 Transform::LocalToWorldMatrix() const {
  Matrix4 local = math::TRS(localPosition_, localRotation_, localScale_);
  // The local matrix applies first, then the parent's. Under an unrotated parent at x = 10 with
  // scale 2, a child at local x = 1 ends up at world x = 12.
  return parent_ ? parent_->LocalToWorldMatrix() * local : local;
}

Matrix4 Transform::WorldToLocalMatrix() const {
  return glm::inverse(LocalToWorldMatrix());
}

Vector3 Transform::Position() const {
  return parent_ ? parent_->TransformPoint(localPosition_) : localPosition_;
}

void Transform::SetPosition(Vector3 p) {
  localPosition_ = parent_ ? parent_->InverseTransformPoint(p) : p;
}

Quaternion Transform::Rotation() const {
  return parent_ ? glm::normalize(parent_->Rotation() * localRotation_) : localRotation_;
}

void Transform::SetRotation(Quaternion q) {
  q = glm::normalize(q);
  // Undoes the parent's rotation: under a parent turned 90 degrees about Y, a world turn of 120
  // about Y is stored as 30. Normalizing keeps rounding errors from building up.
  localRotation_ = parent_ ? glm::normalize(glm::inverse(parent_->Rotation()) * q) : q;
}

Vector3 Transform::LossyScale() const {
  // Multiplies axis by axis and ignores rotation: parent (2, 2, 2) and local (1, 3, 1) give (2, 6,
  // 2).
  return parent_ ? parent_->LossyScale() * localScale_ : localScale_;
}

Vector3 Transform::TransformPoint(Vector3 local) const {
  // The 1 in w makes the matrix's translation apply, as a point needs.
  return Vector3(LocalToWorldMatrix() * Vector4(local, 1.f));
}

Vector3 Transform::InverseTransformPoint(Vector3 world) const {
  return Vector3(WorldToLocalMatrix() * Vector4(world, 1.f));
}

Vector3 Transform::TransformDirection(Vector3 local) const {
  // Leaves out position and scale, so a direction keeps its length.
  return Rotation() * local;
}

Vector3 Transform::InverseTransformDirection(Vector3 world) const {
  return glm::inverse(Rotation()) * world;
}

}  // namespace eh::engine
