package org.emberhost.bench;

/** What the bridge benchmarks call. */
public final class BenchTarget {
  private BenchTarget() {}

  public interface Adder {
    int apply(int x);
  }

  public static int add(int a, int b) {
    return a + b;
  }

  /** Calls adder n times; the caller divides by n. */
  public static int callMany(Adder adder, int n) {
    int s = 0;
    for (int i = 0; i < n; i++) s += adder.apply(i);
    return s;
  }

  /** The same loop over a plain Java implementation: the baseline of a proxy call. */
  public static int callManyJava(int n) {
    Adder plain = x -> x + 1;
    return callMany(plain, n);
  }
}
