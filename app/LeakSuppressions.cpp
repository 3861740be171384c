// LeakSanitizer's default suppressions, carried by the program so that a sanitizer build
// runs as it is, without LSAN_OPTIONS. The JVM started for the phone's Java side keeps
// its allocations for the life of the process (it is never unloaded), and LeakSanitizer
// would report them at exit and fail the run. Only the JVM's own memory is named, so the
// host's leaks still count; suppressions named in LSAN_OPTIONS apply as well.
// In a build without the sanitizer nothing here is compiled.
#if defined(__SANITIZE_ADDRESS__)
#define EH_LEAK_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define EH_LEAK_SANITIZER 1
#endif
#endif

#ifdef EH_LEAK_SANITIZER
// Looked up by the sanitizer's runtime by name.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libjvm.so\n"
         "leak:libjli.so\n"
         "leak:libjava.so\n"
         // The JDK's libzip (java.util.zip) by its functions: the file name libzip.so would
         // also match the system's libzip, which the host's archives use.
         "leak:Java_java_util_zip_\n"
         "leak:JNI_CreateJavaVM\n"
         // Host objects behind Java proxies are owned from the Java heap, which the
         // sanitizer does not scan, until a cleaner runs; the process end does not wait.
         "leak:eh::java::MakeJavaProxy\n";
}
#endif
