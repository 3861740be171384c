package android.os;

import java.util.ArrayDeque;

/**
 * The UI thread ("main") and its message queue. A runnable that throws would crash a
 * phone's app; here it is recorded as a crash and the thread goes on.
 */
public final class Looper {
  private static Looper main;

  private final ArrayDeque<Runnable> queue = new ArrayDeque<>();
  private final Thread thread;
  private boolean running;

  private Looper() {
    thread = new Thread(this::loop, "main");
    thread.setDaemon(true);
    thread.start();
  }

  public static synchronized Looper getMainLooper() {
    if (main == null) main = new Looper();
    return main;
  }

  public boolean isCurrentThread() {
    return Thread.currentThread() == thread;
  }

  public Thread getThread() {
    return thread;
  }

  public synchronized void post(Runnable r) {
    queue.add(r);
    notifyAll();
  }

  /** Returns once the queue is empty and nothing runs (at once on the UI thread itself). */
  public synchronized void drain() {
    if (isCurrentThread()) return;
    while (!queue.isEmpty() || running) {
      try {
        wait();
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
        return;
      }
    }
  }

  /** Whether nothing is queued or running now. */
  public synchronized boolean idle() {
    return queue.isEmpty() && !running;
  }

  private void loop() {
    while (true) {
      Runnable r;
      synchronized (this) {
        while (queue.isEmpty()) {
          try {
            wait();
          } catch (InterruptedException e) {
            return;
          }
        }
        r = queue.poll();
        running = true;
      }
      try {
        r.run();
      } catch (Throwable t) {
        org.emberhost.simulator.Device.record("UI thread crashed: " + t);
      }
      synchronized (this) {
        running = false;
        notifyAll();
      }
    }
  }
}
