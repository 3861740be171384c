hotfix:Complete(nil)
