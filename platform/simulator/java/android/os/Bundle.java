package android.os;

import java.util.LinkedHashMap;
import java.util.Map;

public class Bundle {
  private final Map<String, String> values = new LinkedHashMap<>();

  public Bundle() {}

  public Bundle(Map<String, String> from) {
    values.putAll(from);
  }

  public String getString(String key) {
    return values.get(key);
  }

  public void putString(String key, String value) {
    values.put(key, value);
  }
}
