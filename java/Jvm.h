// The process's Java VM: one per process, never unloaded.
//
// On a phone the VM is the one the system hands to the library when it loads it; on the
// desktop the host starts an embedded VM (StartEmbeddedJvm) from the JDK it was built
// against, with the bridge's and the device simulator's classes on its class path. Only
// JvmAndroid.cpp / JvmDesktop.cpp differ between the two.
//
// The embedded VM takes over the SEGV handler (it relies on it for its own null checks),
// and runs with -Xrs, so SIGINT, SIGTERM and SIGQUIT stay the host's.
//
// Thread: StartEmbeddedJvm once, on the thread that will run the frame loop, before any
// other bridge use; JvmRunning from any thread.
#pragma once

#include <string>
#include <vector>

namespace eh::java {

struct JvmOptions {
  std::vector<std::string> classPath;  // jar files and folders
  bool checkJni = false;               // -Xcheck:jni: reports missed exception checks
  std::vector<std::string> extra;      // further VM options ("-Xmx64m")
};

// The class path the build made: the bridge's jar and, on the desktop, the simulator's.
std::vector<std::string> BuiltClassPath();

// Starts the embedded VM (desktop builds). A second call does nothing; JavaBridgeError when
// the VM cannot be started, or when this build has no embedded VM.
void StartEmbeddedJvm(const JvmOptions& options);

bool JvmRunning();

}  // namespace eh::java
