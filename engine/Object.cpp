#include "engine/Object.h"

#include "engine/Engine.h"

namespace eh::engine {

Component::~Component() = default;

std::shared_ptr<SceneObject> Component::OwnerPtr() const {
  return owner_ ? owner_->shared_from_this() : nullptr;
}

void Component::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  if (owner_ && alive_) owner_->GetEngine().OnEnabledChanged(*this);
}

bool Component::IsActiveAndEnabled() const {
  return alive_ && enabled_ && owner_ && owner_->IsActive() && owner_->IsAlive();
}

void Component::StartRoutine(Routine routine) {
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

Component& SceneObject::AddComponent(std::shared_ptr<Component> c, uint32_t hooks) {
  Component& ref = *c;
  Attach(std::move(c), hooks);
  return ref;
}

void SceneObject::Attach(std::shared_ptr<Component> c, uint32_t hooks) {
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

}  // namespace eh::engine
