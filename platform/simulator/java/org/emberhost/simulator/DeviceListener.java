package org.emberhost.simulator;

/** Receives each thing the host asked of the simulated phone, as one line of text. */
public interface DeviceListener {
  void onEvent(String line);
}
