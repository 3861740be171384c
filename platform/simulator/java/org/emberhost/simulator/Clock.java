package org.emberhost.simulator;

/**
 * The phone's own clock, in seconds since the phone started: real time, times the
 * profile's rate (a test runs hours of notifications in moments). Synchronized on the class.
 */
public final class Clock {
  private Clock() {}

  private static long startNanos = System.nanoTime();
  private static double rate = 1;

  public static synchronized void reset(double newRate) {
    startNanos = System.nanoTime();
    rate = newRate;
  }

  public static synchronized double now() {
    return (System.nanoTime() - startNanos) / 1e9 * rate;
  }
}
