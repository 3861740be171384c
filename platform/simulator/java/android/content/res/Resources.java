package android.content.res;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import org.emberhost.simulator.Device;

public class Resources {
  public static final int IC_STAT_NAME = 0x7f080001;
  private static final int FIRST_STRING = 0x7f0e0001;

  public static class NotFoundException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public NotFoundException(String name) {
      super(name);
    }
  }

  public int getIdentifier(String name, String defType, String defPackage) {
    Device.check("Resources.getIdentifier");
    if (!Device.packageName().equals(defPackage)) return 0;
    if ("drawable".equals(defType)) return "ic_stat_name".equals(name) ? IC_STAT_NAME : 0;
    if (!"string".equals(defType)) return 0;
    List<String> names = new ArrayList<>(Device.strings().keySet());
    int i = names.indexOf(name);
    return i < 0 ? 0 : FIRST_STRING + i;
  }

  public String getString(int id) {
    Device.check("Resources.getString");
    Map<String, String> strings = Device.strings();
    List<String> names = new ArrayList<>(strings.keySet());
    int i = id - FIRST_STRING;
    if (i < 0 || i >= names.size()) throw new NotFoundException("String resource ID #0x" + Integer.toHexString(id));
    return strings.get(names.get(i));
  }
}
