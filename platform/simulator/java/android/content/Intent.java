package android.content;

import android.net.Uri;
import java.util.LinkedHashMap;
import java.util.Map;

public class Intent {
  public static final String ACTION_VIEW = "android.intent.action.VIEW";
  public static final String ACTION_MAIN = "android.intent.action.MAIN";

  private final String action;
  private final Uri data;
  private final Map<String, String> extras = new LinkedHashMap<>();

  public Intent(String action) {
    this(action, null);
  }

  public Intent(String action, Uri uri) {
    this.action = action;
    this.data = uri;
  }

  /** The intent that started the game, with the profile's extras. */
  public static Intent launchIntent() {
    Intent i = new Intent(ACTION_MAIN, null);
    i.extras.putAll(org.emberhost.simulator.Device.launchExtras());
    return i;
  }

  public String getAction() {
    return action;
  }

  public Uri getData() {
    return data;
  }

  public String getStringExtra(String name) {
    return extras.get(name);
  }

  public Intent putExtra(String name, String value) {
    extras.put(name, value);
    return this;
  }

  public boolean hasExtra(String name) {
    return extras.containsKey(name);
  }
}
