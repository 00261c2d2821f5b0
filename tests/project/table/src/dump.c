/*
 * Writes a table's header line and its entries to a stream, which travels through table_each as
 * the ctx that one casts back, beside small helpers for text and numbers.
 */
#include <stdarg.h>
#include "table.h"

static int written;

static int say(FILE *out, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vfprintf(out, fmt, ap);
  va_end(ap);
  written += n;
  return n;
}

static void one(const char *key, void *value, void *ctx) {
  say((FILE *)ctx, "%s=%p\n", key, value);
}

int table_dump(const table *t, FILE *out) {
  say(out, "%s (%zu)\n", VERSION_STRING, t->count);
  table_each(t, one, out);
  return written;
}

int count_words(const char *text, char sep, int *counts, size_t ncounts) {
  int words = 0;
  for (const char *p = text; *p; p++)
    if (*p == sep && (size_t)words < ncounts) counts[words++]++;
  return words;
}

char *reverse(char *s, size_t len) {
  /* Half the length is enough: with len 5, indexes 0 and 1 swap with 4 and 3, and the middle byte
     stays. */
  for (size_t i = 0; i < len / 2; i++) { char c = s[i]; s[i] = s[len - 1 - i]; s[len - 1 - i] = c; }
  return s;
}

long long mix(long long a, unsigned short b, signed char c, _Bool d) { return d ? a + b + c : a; }
