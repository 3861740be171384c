package android.os;

/** The device's build facts; the device profile sets them. */
public final class Build {
  private Build() {}

  public static volatile String MODEL = "Simulated Phone";
  public static volatile String MANUFACTURER = "Emberhost";

  public static final class VERSION {
    private VERSION() {}

    public static int SDK_INT = 26;
  }
}
