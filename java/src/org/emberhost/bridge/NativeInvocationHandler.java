package org.emberhost.bridge;

import java.lang.ref.Cleaner;
import java.lang.reflect.InvocationHandler;
import java.lang.reflect.Method;

/**
 * Forwards every call on a proxy instance to the host object behind {@code peer}. The
 * host registers the natives when the bridge starts. The host object stays alive while
 * Java can reach the handler; the cleaner releases it once Java no longer can.
 */
public final class NativeInvocationHandler implements InvocationHandler {
  private static final Cleaner CLEANER = Cleaner.create();

  private final long peer;
  private final String iface;

  private NativeInvocationHandler(long peer, String iface) {
    this.peer = peer;
    this.iface = iface;
  }

  /** A proxy implementing {@code iface} whose calls reach the host object {@code peer}. */
  public static Object create(Class<?> iface, long peer) {
    NativeInvocationHandler h = new NativeInvocationHandler(peer, iface.getName());
    Object proxy = java.lang.reflect.Proxy.newProxyInstance(iface.getClassLoader(), new Class<?>[] {iface}, h);
    // Only now does Java own the peer: had the proxy failed, the host frees it itself.
    CLEANER.register(h, new Release(peer));
    return proxy;
  }

  @Override
  public Object invoke(Object proxy, Method method, Object[] args) throws Throwable {
    // Object's own methods are answered here: maps and logs call them, the host need not.
    if (method.getDeclaringClass() == Object.class) {
      switch (method.getName()) {
        case "equals":
          return proxy == args[0];
        case "hashCode":
          return System.identityHashCode(proxy);
        case "toString":
          return "host proxy of " + iface + "@" + Integer.toHexString(System.identityHashCode(proxy));
        default:
          break;
      }
    }
    return invokeNative(peer, method.getName(), args == null ? new Object[0] : args);
  }

  private static native Object invokeNative(long peer, String method, Object[] args);

  private static native void releaseNative(long peer);

  private static final class Release implements Runnable {
    private final long peer;

    Release(long peer) {
      this.peer = peer;
    }

    @Override
    public void run() {
      releaseNative(peer);
    }
  }
}
