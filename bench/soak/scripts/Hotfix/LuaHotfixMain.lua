-- The soak has no updates to fetch: the hotfix stage ends at once.
hotfix:Complete(nil)
