/* A hash table in the style of real C libraries, for the skeleton tests: function pointer
   typedefs, a struct named as its typedef, bit-fields, an anonymous union member, arrays of
   pointers, statics, a variadic function and callbacks. */
#ifndef TABLE_H
#define TABLE_H
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#define TABLE_MIN 8
#define TABLE_LOAD 0.75
#define TABLE_MAGIC 0xC0FFEEu
#define VERSION_STRING "table 1.0"
#define ARRAY_LEN(a) (sizeof(a) / sizeof((a)[0]))

typedef uint32_t (*hash_fn)(const void *key, size_t len);
typedef void (*visit_fn)(const char *key, void *value, void *ctx);

typedef enum { TABLE_OK = 0, TABLE_FULL, TABLE_MISSING = -1 } table_status;

struct entry {
  char *key;
  void *value;
  uint32_t hash;
  struct entry *next;
};

typedef struct table {
  struct entry **buckets;
  size_t size;
  size_t count;
  hash_fn hash;
  unsigned flags : 4;
  union { int64_t i; double d; } stats[2];
} table;

extern int table_debug;
extern const char *const table_names[];

table *table_new(size_t size, hash_fn hash);
void table_free(table *t);
table_status table_put(table *t, const char *key, void *value);
void *table_get(const table *t, const char *key);
void table_each(const table *t, visit_fn visit, void *ctx);
uint32_t fnv1a(const void *key, size_t len);
int table_dump(const table *t, FILE *out);
#endif
