/* Built into the core of the sanitizer build alone (ORVANTA_SANITIZE).

   GCC ships UndefinedBehaviorSanitizer as a runtime of its own beside
   AddressSanitizer's, each with a private copy of the report file, and both
   export __sanitizer_set_report_path. With libasan loaded first (it must
   be), UBSan's own call to it binds to ASan's copy: UBSan's log_path goes to
   ASan's reports, and UBSan's reports stay on standard error, where the
   children the tests start write text nobody reads. Here UBSan's own copy is
   given the log_path of UBSAN_OPTIONS, looked up in libubsan itself, before
   anything of the core can report. Give ASAN_OPTIONS the same log_path (and
   each its own log_suffix): UBSan's first report hands its log_path to ASan's
   copy as well. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

/* The flag parser's own separators; quoted values are not read. */
static int is_separator(char c) {
  return c == ' ' || c == ',' || c == ':' || c == '\n' || c == '\t' || c == '\r';
}

__attribute__((constructor(101))) static void ubsan_report_path(void) {
  const char *options = getenv("UBSAN_OPTIONS");
  if (!options) return;
  static const char key[] = "log_path=";
  const char *value = NULL;
  size_t length = 0;
  for (const char *p = options; *p;) {
    while (*p && is_separator(*p)) ++p;
    const char *end = p;
    while (*end && !is_separator(*end)) ++end;
    /* The last one wins, as in the sanitizers' parser. */
    if (strncmp(p, key, sizeof key - 1) == 0) {
      value = p + sizeof key - 1;
      length = (size_t)(end - value);
    }
    p = end;
  }
  if (!value || length == 0) return;
  char path[4096];
  if (length >= sizeof path) return;
  memcpy(path, value, length);
  path[length] = '\0';
  void *ubsan = dlopen("libubsan.so.1", RTLD_NOW | RTLD_NOLOAD);
  if (!ubsan) return;
  void (*set_report_path)(const char *) = (void (*)(const char *))dlsym(ubsan, "__sanitizer_set_report_path");
  if (set_report_path) set_report_path(path);
  dlclose(ubsan);
}
