/*
 * A chained hash table with string keys: a key's hash modulo the table's size picks the bucket
 * whose linked entries hold it. Each entry owns a copy of its key, which table_free releases,
 * while the values are left to the caller. The bucket count is fixed at creation, so a loaded
 * table refuses entries rather than growing.
 */
#include <stdlib.h>
#include <string.h>
#include "table.h"

int table_debug = 0;
const char *const table_names[] = {"ok", "full", NULL};
static struct entry free_list[TABLE_MIN];
static const uint8_t primes[] = {7, 11, 13, 17};

uint32_t fnv1a(const void *key, size_t len) {
  const unsigned char *p = key;
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < len; i++) { h ^= p[i]; h *= 16777619u; }
  return h;
}

static size_t slot(const table *t, uint32_t hash) { return hash % t->size; }

table *table_new(size_t size, hash_fn hash) {
  table *t = calloc(1, sizeof *t);
  if (!t) return NULL;
  t->size = size < TABLE_MIN ? TABLE_MIN : size;
  t->buckets = calloc(t->size, sizeof *t->buckets);
  t->hash = hash ? hash : fnv1a;
  (void)free_list; (void)primes;
  return t;
}

void table_free(table *t) {
  for (size_t i = 0; t && i < t->size; i++) {
    struct entry *e = t->buckets[i];
    /* The next pointer is read before its entry is freed. */
    while (e) { struct entry *n = e->next; free(e->key); free(e); e = n; }
  }
  if (t) free(t->buckets);
  free(t);
}

table_status table_put(table *t, const char *key, void *value) {
  if ((double)t->count / t->size > TABLE_LOAD) return TABLE_FULL;
  uint32_t h = t->hash(key, strlen(key));
  struct entry *e = malloc(sizeof *e);
  e->key = strdup(key); e->value = value; e->hash = h;
  e->next = t->buckets[slot(t, h)];
  /* The new entry heads its chain, so table_get meets the latest put of a repeated key first. */
  t->buckets[slot(t, h)] = e;
  t->count++;
  return TABLE_OK;
}

void *table_get(const table *t, const char *key) {
  uint32_t h = t->hash(key, strlen(key));
  /* Comparing the stored hash first spares a strcmp on most other keys sharing the bucket. */
  for (struct entry *e = t->buckets[slot(t, h)]; e; e = e->next)
    if (e->hash == h && strcmp(e->key, key) == 0) return e->value;
  return NULL;
}

void table_each(const table *t, visit_fn visit, void *ctx) {
  for (size_t i = 0; i < t->size; i++)
    for (struct entry *e = t->buckets[i]; e; e = e->next) visit(e->key, e->value, ctx);
}
