#include "engine/Object.h"

#include "engine/Engine.h"

namespace eh::engine {

Component::~Component() = default;

std::shared_ptr<GameObject> Component::gameObjectPtr() const {
  return owner_ ? owner_->shared_from_this() : nullptr;
}

void Component::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  if (owner_ && alive_) owner_->engine().OnEnabledChanged(*this);
}

bool Component::isActiveAndEnabled() const {
  return alive_ && enabled_ && owner_ && owner_->activeSelf() && owner_->IsAlive();
}

void Component::StartRoutine(Routine routine) {
  if (!owner_) return;
  owner_->engine().StartRoutineOn(*this, std::move(routine));
}

void Component::StopAllRoutines() {
  if (owner_) owner_->engine().StopRoutinesOf(*this);
}

GameObject::GameObject(Engine& e, std::string name) : engine_(&e), name_(std::move(name)) {}

GameObject::~GameObject() = default;

void GameObject::SetActive(bool on) {
  if (active_ == on) return;
  active_ = on;
  if (alive_) engine_->OnActiveChanged(*this);
}

Component& GameObject::AddComponent(std::shared_ptr<Component> c, uint32_t hooks) {
  Component& ref = *c;
  Attach(std::move(c), hooks);
  return ref;
}

void GameObject::Attach(std::shared_ptr<Component> c, uint32_t hooks) {
  c->owner_ = this;
  c->hooks_ = hooks;
  components_.push_back(c);
  engine_->OnAttached(*c);
}

Component* GameObject::GetComponent(std::string_view typeName) const {
  for (auto& c : components_)
    if (c->IsAlive() && c->TypeName() == typeName) return c.get();
  return nullptr;
}

}  // namespace eh::engine
