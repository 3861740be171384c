package com.tolvern;

public interface TokenRefreshListener {
  void Refresh(String value);
}
