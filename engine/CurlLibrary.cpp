// libcurl's entry points the host uses, defined here and forwarded to libcurl opened on the
// first call. libcurl and the TLS, HTTP/2, IDN, LDAP and Kerberos libraries it depends on
// take most of a start's time when loaded with the process; a run that sends no request
// never loads them. The callers (WebRequest.cpp) use curl's API as they would otherwise.
//
// A missing libcurl throws std::runtime_error naming it from the first call.
//
// Thread: any (the library is opened under a function-local static).
#define CURL_DISABLE_TYPECHECK  // the definitions below must not be rewritten by its macros
#include <curl/curl.h>

#include <cstdarg>

#include "engine/DynamicLibrary.h"

// curl declares its option setters with the option, an enum, right before "...": va_start
// on it is what curl's own code does (the enum is an int, promoted as an int is).
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

namespace {

// clang-format off
#define EH_CURL_FUNCTIONS(X) \
  X(curl_global_init) \
  X(curl_version_info) \
  X(curl_easy_init) \
  X(curl_easy_cleanup) \
  X(curl_easy_setopt) \
  X(curl_easy_getinfo) \
  X(curl_easy_pause) \
  X(curl_easy_strerror) \
  X(curl_multi_init) \
  X(curl_multi_cleanup) \
  X(curl_multi_setopt) \
  X(curl_multi_add_handle) \
  X(curl_multi_remove_handle) \
  X(curl_multi_perform) \
  X(curl_multi_poll) \
  X(curl_multi_info_read) \
  X(curl_multi_strerror) \
  X(curl_slist_append) \
  X(curl_slist_free_all)
// clang-format on

EH_DYNAMIC_API(Curl, EH_CURL_FUNCTIONS, "libcurl.so.4", "libcurl-gnutls.so.4", "libcurl.so");

const Curl& Lib() {
  static const Curl curl;
  return curl;
}

using AnyFunction = void (*)();

// An option's one argument, read by its type as curl numbers them: longs, then object
// pointers, function pointers, curl_off_t and blobs (pointers), in blocks of 10000.
template <class F, class H, class O>
CURLcode ForwardOption(F* f, H* h, O option, va_list ap) {
  const int o = static_cast<int>(option);
  if (o < CURLOPTTYPE_OBJECTPOINT) return static_cast<CURLcode>(f(h, option, va_arg(ap, long)));
  if (o < CURLOPTTYPE_FUNCTIONPOINT) return static_cast<CURLcode>(f(h, option, va_arg(ap, void*)));
  if (o < CURLOPTTYPE_OFF_T) return static_cast<CURLcode>(f(h, option, va_arg(ap, AnyFunction)));
  if (o < CURLOPTTYPE_BLOB) return static_cast<CURLcode>(f(h, option, va_arg(ap, curl_off_t)));
  return static_cast<CURLcode>(f(h, option, va_arg(ap, void*)));
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return Lib().curl_global_init(flags);
}
curl_version_info_data* curl_version_info(CURLversion v) {
  return Lib().curl_version_info(v);
}
CURL* curl_easy_init() {
  return Lib().curl_easy_init();
}
void curl_easy_cleanup(CURL* h) {
  Lib().curl_easy_cleanup(h);
}
CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  const CURLcode rc = ForwardOption(Lib().curl_easy_setopt, h, option, ap);
  va_end(ap);
  return rc;
}
CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);  // every item is answered through a pointer
  va_end(ap);
  return Lib().curl_easy_getinfo(h, info, out);
}
CURLcode curl_easy_pause(CURL* h, int bitmask) {
  return Lib().curl_easy_pause(h, bitmask);
}
const char* curl_easy_strerror(CURLcode code) {
  return Lib().curl_easy_strerror(code);
}
CURLM* curl_multi_init() {
  return Lib().curl_multi_init();
}
CURLMcode curl_multi_cleanup(CURLM* m) {
  return Lib().curl_multi_cleanup(m);
}
CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  va_list ap;
  va_start(ap, option);
  const auto rc = ForwardOption(Lib().curl_multi_setopt, m, option, ap);
  va_end(ap);
  return static_cast<CURLMcode>(rc);
}
CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) {
  return Lib().curl_multi_add_handle(m, h);
}
CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) {
  return Lib().curl_multi_remove_handle(m, h);
}
CURLMcode curl_multi_perform(CURLM* m, int* running) {
  return Lib().curl_multi_perform(m, running);
}
CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra[], unsigned extraCount, int timeoutMs,
                          int* ready) {
  return Lib().curl_multi_poll(m, extra, extraCount, timeoutMs, ready);
}
CURLMsg* curl_multi_info_read(CURLM* m, int* left) {
  return Lib().curl_multi_info_read(m, left);
}
const char* curl_multi_strerror(CURLMcode code) {
  return Lib().curl_multi_strerror(code);
}
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return Lib().curl_slist_append(list, text);
}
void curl_slist_free_all(curl_slist* list) {
  Lib().curl_slist_free_all(list);
}

}  // extern "C"
