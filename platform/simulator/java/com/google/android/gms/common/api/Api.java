package com.google.android.gms.common.api;

/** One API of Google Play services that a client can be built with. */
public class Api {
  private final String name;

  public Api(String name) {
    this.name = name;
  }

  @Override
  public String toString() {
    return name;
  }
}
