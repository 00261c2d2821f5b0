/*
 * Takes one C source through find_sources, read_inventory and make_skeleton, and checks the Rust
 * signature that each function gets from how its pointers are used. A pointer becomes a reference,
 * slice, string, box or raw pointer, and the reasons recorded for raw ones are compared too. The
 * last checks cover callback types and globals in the module items, the printed raw-pointer lines,
 * and whether the generated crate compiles.
 */
#include "project/pointer_roles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "project/skeleton.h"
#include "project_support.h"
#include "support/files.h"

namespace tarnwick::project {
namespace {

using testing::TempDir;
using testing::write_file;

// Small C functions, each with the Rust signature its uses give it.
const char* ROLES_C =
    "#include <stdlib.h>\n#include <string.h>\n#include <stdio.h>\n#include <stdarg.h>\n"
    "struct item { double price; int qty; };\n"
    "struct node { int value; struct node *next; };\n"
    "struct info { int version; };\n"
    "static struct node *head;\n"
    "typedef void (*visit_fn)(int *value, void *ctx);\n"
    // A length after the pointer that measures something else.
    "int sum3(const int *v, int count) { return count > 0 ? v[0] + v[1] + v[2] : 0; }\n"
    "int version_ok(const struct info *p, size_t size) { return size == sizeof *p && "
    "p->version == 1; }\n"
    // A length that bounds the indexing, by a loop, a count down, or the end pointer.
    "unsigned first_two(const unsigned char *b, size_t n) { return n > 1 ? b[0] + b[1] : 0; }\n"
    "void mirror(char *s, size_t len) { for (size_t i = 0; i < len / 2; i++) "
    "s[i] = s[len - 1 - i]; }\n"
    "int tally(const char *t, int *counts, size_t ncounts) { int w = 0; "
    "for (; *t; t++) if (*t == ' ' && (size_t)w < ncounts) counts[w++]++; return w; }\n"
    "void fill_from(int *dst, const int *src, size_t n) { for (size_t i = 0; i < n; i++) "
    "dst[i] = src[i]; }\n"
    "void zero(unsigned char *p, size_t len) { while (len--) *p++ = 0; }\n"
    "int count_spaces(const char *s, size_t n) { int k = 0; const char *end = s + n; "
    "for (; s < end; s++) k += *s == ' '; return k; }\n"
    "unsigned sum_bytes(const void *data, size_t n) { const unsigned char *b = data; "
    "unsigned s = 0; for (size_t i = 0; i < n; i++) s += b[i]; return s; }\n"
    // An array of structs.
    "double total(const struct item *items, int count) { double s = 0; "
    "for (int i = 0; i < count; i++) s += items[i].price * items[i].qty; return s; }\n"
    // One element, read or written, compared with NULL.
    "void put(int *out) { *out = 1; }\n"
    "int peek(int *p) { return *p; }\n"
    "void bump_qty(struct item *it) { it->qty++; }\n"
    "int value_or(const struct node *n, int d) { return n == NULL ? d : n->value; }\n"
    "int length_or_zero(const char *s) { return s ? (int)strlen(s) : 0; }\n"
    "void name_it(const char **out) { *out = \"x\"; }\n"
    // Freed, kept, overlapping, handed to a callback and named as one.
    "void node_free(struct node *n) { if (!n) return; free(n); }\n"
    "void drop_item(struct item *it) { free(it); }\n"
    "void push(struct node *n) { n->next = head; head = n; }\n"
    "void add_into(int *dst, const int *a, size_t n) { for (size_t i = 0; i < n; i++) "
    "dst[i] += a[i]; }\n"
    "void double_all(int *v, size_t n) { add_into(v, v, n); }\n"
    "void each(int *values, size_t n, visit_fn f, void *ctx) { for (size_t i = 0; i < n; i++) "
    "f(&values[i], ctx); }\n"
    "static void bump(int *value, void *ctx) { (void)ctx; (*value)++; }\n"
    "void bump_all(int *v, size_t n) { each(v, n, bump, NULL); }\n"
    "int by_value(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }\n"
    "void sort_ints(int *v, size_t n) { qsort(v, n, sizeof *v, by_value); }\n"
    "void log_to(FILE *out, const char *what) { fputs(what, out); }\n"
    // Untyped memory converted to one type, to several, or used as bytes.
    "int version_of(const void *p) { const struct info *h = p; return h->version; }\n"
    "void set_version(void *p) { ((struct info *)p)->version = 2; }\n"
    "int either(const void *p, int wide) { return wide ? *(const long *)p : "
    "*(const int *)p; }\n"
    "void copy_bytes(void *dst, const void *src, size_t n) { memcpy(dst, src, n); }\n"
    "void copy_ints(int *dst, const int *src, size_t n) { memcpy(dst, src, n * sizeof *dst); }\n"
    "unsigned word_at(const char *b) { return *(const unsigned *)b; }\n"
    // Callbacks of a type that agree, with a slice's length, and that disagree.
    "typedef long (*sum_fn)(const int *v, size_t n);\n"
    "static long sum_all(const int *v, size_t n) { long s = 0; "
    "for (size_t i = 0; i < n; i++) s += v[i]; return s; }\n"
    "static long sum_some(const int *v, size_t n) { return n > 2 ? v[0] + v[2] : v[1]; }\n"
    "sum_fn g_sum = sum_all, g_some = sum_some;\n"
    "struct handler { visit_fn on_visit; sum_fn on_sum; };\n"
    "typedef int (*reader_fn)(const int *v, size_t n);\n"
    "static int first_of(const int *v, size_t n) { return n ? v[0] : 0; }\n"
    "static int deref(const int *v, size_t n) { (void)n; return *v; }\n"
    "static const reader_fn READERS[] = { first_of, deref };\n"
    "int read_with(int k, const int *v, size_t n) { return READERS[k](v, n); }\n"
    "struct ops { long (*sum)(const int *, size_t); };\n"
    "struct ops g_ops = { sum_all };\n"
    "typedef void *(*grow_fn)(void *p, size_t n);\n"
    "static void *grow_a(void *p, size_t n) { size_t *q = p; q[0] = n; return p; }\n"
    "static void *grow_b(void *p, size_t n) { return realloc(p, n); }\n"
    "grow_fn GROWERS[] = { grow_a, grow_b };\n"
    // Written through the library, plainly or fortified; a format handed to va_start.
    "char *copy_name(char *dst, const char *src) { strcpy(dst, src); return dst; }\n"
    "void copy_checked(char *dst, const char *src) { "
    "__builtin___strcpy_chk(dst, src, __builtin_object_size(dst, 1)); }\n"
    "int fmt_len(const char *fmt, ...) { va_list ap; va_start(ap, fmt); "
    "int n = vsnprintf(NULL, 0, fmt, ap); va_end(ap); return n; }\n"
    // Kept in a struct a callee is given: one of the caller's own, or its caller's.
    "struct keeper { const char *name; };\n"
    "static void keep_name(struct keeper *k, const char *name) { k->name = name; }\n"
    "int name_len(const char *name) { struct keeper k; keep_name(&k, name); "
    "return (int)strlen(k.name); }\n"
    "int heap_len(const char *name) { struct keeper *k = malloc(sizeof *k); keep_name(k, name); "
    "int n = (int)strlen(k->name); free(k); return n; }\n"
    "void keep_in(struct keeper *k, const char *name) { keep_name(k, name); }\n"
    "static int keeper_len(const struct keeper *k) { return (int)strlen(k->name); }\n"
    "int local_len(const char *name) { struct keeper k = {name}; return keeper_len(&k); }\n"
    "struct keeper made(const char *name) { struct keeper k = {name}; return k; }\n"
    "struct keeper keeper_of(const char *name) { struct keeper k; keep_name(&k, name); "
    "return k; }\n"
    "void name_out(const char **out, const char *name) { struct keeper k; keep_name(&k, name); "
    "*out = k.name; }\n"
    // Given back unread for the caller to change.
    "struct node *self_of(struct node *n) { return n; }\n"
    // Used as another of the project's functions uses it.
    "void put_twice(int *out) { put(out); }\n"
    "void free_through(struct item *it) { drop_item(it); }\n"
    // Written through a pointer into a member, or only read through it.
    "struct rec { char name[8]; int n; };\n"
    "void clear_name(struct rec *r) { char *s = r->name; s[0] = 0; }\n"
    "void set_name(struct rec *r, const char *src) { strcpy(r->name, src); }\n"
    "void clear_count(struct rec *r) { int *c = &r->n; *c = 0; }\n"
    "size_t name_size(struct rec *r) { const char *s = r->name; return strlen(s); }\n"
    "int name_is(struct rec *r, const char *w) { return strcmp(r->name, w) == 0; }\n"
    // A va_list handed on.
    "int vfmt_len(const char *fmt, va_list ap) { return vsnprintf(NULL, 0, fmt, ap); }\n"
    // Given back through a pointer to a pointer, by the function or a callee: the caller's
    // out-parameter or its own, not kept; into a struct's field or a local's, kept.
    "void next_tok(const char *ptr, const char **next) { *next = ptr + 1; }\n"
    "void tok_on(const char *p, const char **out) { next_tok(p, out); }\n"
    "int skip_two(const char *p) { next_tok(p, &p); next_tok(p, &p); return *p; }\n"
    "void first_into(const int *v, const int **slots) { slots[0] = v; }\n"
    "void rest_of(char *s, char **out) { *out = s + 1; }\n"
    "struct cursor { const char *at; };\n"
    "void tok_into(struct cursor *c, const char *p) { next_tok(p, &c->at); }\n"
    "const char *tok_local(const char *p) { const char *q; next_tok(p, &q); return q; }\n"
    "void tok_twice(const char *p, const char **out) { const char *q; next_tok(p, &q); "
    "next_tok(q, out); }\n"
    // Callbacks that leave a parameter unused; one that writes bytes, one that reads text.
    "typedef void (*start_fn)(void *ctx, const char *name, const char **atts);\n"
    "static void on_start(void *ctx, const char *name, const char **atts) { int *depth = ctx; "
    "(void)atts; puts(name); *depth += 1; }\n"
    "static void list_start(void *ctx, const char *name, const char **atts) { (void)ctx; "
    "printf(\"%s\", name); for (int i = 0; atts[i]; i += 2) printf(\" %s\", atts[i]); }\n"
    "static void no_start(void *ctx, const char *name, const char **atts) { (void)ctx; "
    "(void)name; (void)atts; }\n"
    "start_fn STARTS[] = { on_start, list_start, no_start };\n"
    "typedef void (*ignore_fn)(void *ctx);\n"
    "static void ignore(void *ctx) { (void)ctx; }\n"
    "ignore_fn g_ignore = ignore;\n"
    "typedef void (*text_fn)(char *s);\n"
    "static void shout(char *s) { s[0] = 'A'; s[1] = 0; }\n"
    "static void show(char *s) { puts(s); }\n"
    "text_fn TEXTS[] = { shout, show };\n"
    // Handed on through a function pointer: used as the project's functions of its type use
    // it, unless a function outside the project is of that type too.
    "typedef void (*keep_fn)(struct keeper *k, const char *name);\n"
    "keep_fn g_keep = keep_name;\n"
    "void keep_via(struct keeper *k, const char *name) { g_keep(k, name); }\n"
    "typedef void (*peek_fn)(int *v);\n"
    "static void peek_one(int *v) { (void)*v; }\n"
    "peek_fn g_peek = peek_one;\n"
    "void peek_with(int *v) { g_peek(v); }\n"
    "typedef void (*release_fn)(void *p);\n"
    "static void release_none(void *p) { (void)p; }\n"
    "release_fn g_release = release_none, g_free = free;\n"
    "void release_ints(int *v) { g_release(v); }\n"
    // Handed to a function outside the project that takes it as const: it may read more than one.
    "int sum_outside(const int *v);\n"
    "int sum_via(const int *v) { return sum_outside(v); }\n";

// The functions share one file because they are evidence about each other: `put_twice` gets `&mut
// i32` from passing its pointer to `put`, and the call in `double_all` changes the signature of
// `add_into`. A function, call or callback table added to the source can therefore alter the
// expected signature of an existing function.
TEST(PointerRoles, SignaturesFromTheBodysUses) {
  TempDir tmp;
  // The file name shows up in the results: static functions have ids such as `roles.c:bump`, and
  // paths in the crate start with `crate::roles`.
  write_file(tmp / "roles.c", ROLES_C);
  Result<ProjectSources> sources = find_sources(tmp.path());
  ASSERT_TRUE(sources) << sources.error();
  const Inventory inv = read_inventory(sources.value());
  // Ends the test on a reading error, so that it does not surface later as a pile of signature
  // mismatches.
  for (const FileReading& r : inv.files) ASSERT_EQ(r.error, "") << r.file;
  const Skeleton s = make_skeleton(inv);
  // A length disappears when it bounds the slice made from its pointer: `mirror` indexes up to
  // `len - 1`, so `s` and `len` become one `&mut [u8]`. It stays when it does not bound the
  // indexing: `sum3` reads v[0] to v[2] as soon as `count` is above 0, so a count of 1 does not
  // mean one element. `sort_ints` keeps `n` as well, although `v` is a slice.
  const std::map<std::string, std::string> expected = {
      {"sum3", "pub fn sum3(v: &[i32], count: i32) -> i32"},
      {"version_ok", "pub fn version_ok(p: &info, size: usize) -> i32"},
      {"first_two", "pub fn first_two(b: &[u8]) -> u32"},
      {"mirror", "pub fn mirror(s: &mut [u8])"},
      {"tally", "pub fn tally(t: &str, counts: &mut [i32]) -> i32"},
      {"fill_from", "pub fn fill_from(dst: &mut [i32], src: &[i32])"},
      {"zero", "pub fn zero(p: &mut [u8])"},
      {"count_spaces", "pub fn count_spaces(s: &[u8]) -> i32"},
      {"sum_bytes", "pub fn sum_bytes(data: &[u8]) -> u32"},
      {"total", "pub fn total(items: &[item]) -> f64"},
      {"put", "pub fn put(out: &mut i32)"},
      {"peek", "pub fn peek(p: &i32) -> i32"},
      {"bump_qty", "pub fn bump_qty(it: &mut item)"},
      {"value_or", "pub fn value_or(n: Option<&node>, d: i32) -> i32"},
      {"length_or_zero", "pub fn length_or_zero(s: Option<&str>) -> i32"},
      {"name_it", "pub fn name_it(out: &mut *const i8)"},
      {"node_free", "pub fn node_free(n: Option<Box<node>>)"},
      {"drop_item", "pub fn drop_item(it: Box<item>)"},
      {"push", "pub fn push(n: *mut node)"},
      {"add_into", "pub fn add_into(dst: *mut i32, a: *const i32, n: usize)"},
      {"each", "pub fn each(values: &mut [i32], f: visit_fn, ctx: *mut core::ffi::c_void)"},
      {"roles.c:bump", "pub fn bump(value: &mut i32, ctx: *mut core::ffi::c_void)"},
      {"by_value", "pub fn by_value(a: &i32, b: &i32) -> i32"},
      {"sort_ints", "pub fn sort_ints(v: &mut [i32], n: usize)"},
      {"log_to", "pub fn log_to(out: &mut crate::c_foreign::_IO_FILE, what: &str)"},
      {"version_of", "pub fn version_of(p: &info) -> i32"},
      {"set_version", "pub fn set_version(p: &mut info)"},
      {"either", "pub fn either(p: *const core::ffi::c_void, wide: i32) -> i32"},
      {"copy_bytes", "pub fn copy_bytes(dst: &mut [u8], src: &[u8])"},
      {"copy_ints", "pub fn copy_ints(dst: &mut [i32], src: &[i32])"},
      {"word_at", "pub fn word_at(b: &[u8]) -> u32"},
      {"roles.c:sum_all", "pub fn sum_all(v: &[i32]) -> i64"},
      {"roles.c:sum_some", "pub fn sum_some(v: &[i32]) -> i64"},
      {"roles.c:first_of", "pub fn first_of(v: &[i32]) -> i32"},
      {"roles.c:deref", "pub fn deref(v: &[i32]) -> i32"},
      {"roles.c:on_start", "pub fn on_start(ctx: &mut i32, name: &str, atts: &[*const i8])"},
      {"roles.c:no_start", "pub fn no_start(ctx: &mut i32, name: &str, atts: &[*const i8])"},
      {"roles.c:ignore", "pub fn ignore(ctx: *mut core::ffi::c_void)"},
      {"roles.c:shout", "pub fn shout(s: *mut i8)"},
      {"read_with", "pub fn read_with(k: i32, v: &[i32], n: usize) -> i32"},
      {"keep_via", "pub fn keep_via(k: &mut keeper, name: *const i8)"},
      {"peek_with", "pub fn peek_with(v: &i32)"},
      {"release_ints", "pub fn release_ints(v: *mut i32)"},
      {"sum_via", "pub fn sum_via(v: *const i32) -> i32"},
      {"roles.c:keep_name", "pub fn keep_name(k: &mut keeper, name: *const i8)"},
      {"name_len", "pub fn name_len(name: &str) -> i32"},
      {"heap_len", "pub fn heap_len(name: &str) -> i32"},
      {"keep_in", "pub fn keep_in(k: &mut keeper, name: *const i8)"},
      {"local_len", "pub fn local_len(name: &str) -> i32"},
      {"made", "pub fn made(name: *const i8) -> keeper"},
      {"roles.c:grow_a",
       "pub fn grow_a(p: *mut core::ffi::c_void, n: usize) -> *mut core::ffi::c_void"},
      {"copy_name", "pub fn copy_name(dst: &mut [u8], src: &str) -> *mut i8"},
      {"copy_checked", "pub fn copy_checked(dst: &mut [u8], src: &str)"},
      {"fmt_len", "pub fn fmt_len(fmt: &str) -> i32"},
      {"self_of", "pub fn self_of(n: *mut node) -> *mut node"},
      {"put_twice", "pub fn put_twice(out: &mut i32)"},
      {"free_through", "pub fn free_through(it: Box<item>)"},
      {"clear_name", "pub fn clear_name(r: &mut rec)"},
      {"set_name", "pub fn set_name(r: &mut rec, src: &str)"},
      {"clear_count", "pub fn clear_count(r: &mut rec)"},
      {"name_size", "pub fn name_size(r: &rec) -> usize"},
      {"name_is", "pub fn name_is(r: &rec, w: &str) -> i32"},
      {"vfmt_len", "pub fn vfmt_len(fmt: &str, ap: &mut crate::c_foreign::__va_list_tag) -> i32"},
      {"next_tok", "pub fn next_tok(ptr: &str, next: &mut *const i8)"},
      {"tok_on", "pub fn tok_on(p: &str, out: &mut *const i8)"},
      {"skip_two", "pub fn skip_two(p: &str) -> i32"},
      {"first_into", "pub fn first_into(v: &i32, slots: &mut [*const i32])"},
      {"rest_of", "pub fn rest_of(s: *mut i8, out: &mut *mut i8)"},
      {"tok_into", "pub fn tok_into(c: &mut cursor, p: *const i8)"},
      {"tok_local", "pub fn tok_local(p: *const i8) -> *const i8"},
      {"tok_twice", "pub fn tok_twice(p: *const i8, out: &mut *const i8)"},
  };
  // For `char *` the use decides between text and bytes: `tally` walks to the zero byte and gets
  // `&str`, `count_spaces` walks to `s + n` and gets `&[u8]`, and the buffer `copy_name` writes is
  // `&mut [u8]`. A null test adds an Option: `node_free` tests `n` before freeing it and takes
  // `Option<Box<node>>`, while `drop_item` frees without a test and takes `Box<item>`.
  for (const auto& [id, signature] : expected) {
    ASSERT_TRUE(s.functions.count(id)) << id;
    // Functions put in one callback type need one signature. `deref` alone reads a single `*v` and
    // ignores `n`, but it shares READERS with `first_of`, so both take `&[i32]`. `no_start` uses
    // none of its parameters and gets its types from `on_start` and `list_start`.
    EXPECT_EQ(s.functions.at(id).signature, signature) << id;
  }
  // Each raw one is explained, and only those.
  EXPECT_EQ(s.functions.at("push").raw_pointers,
            (std::vector<std::string>{"`n`: kept in the global `head` beyond the call"}));
  // The store is one call away: `keep_name` sets `k->name`, and `k` belongs to the caller of
  // `keep_in`, so the pointer outlives the call. `name_len` makes the same call with a local
  // struct, and `heap_len` with memory it frees itself; their `name` stays `&str`.
  EXPECT_EQ(s.functions.at("keep_in").raw_pointers,
            (std::vector<std::string>{
                "`name`: kept in `k->name` (by `roles.c:keep_name`) beyond the call"}));
  // Unless that memory leaves the function with it.
  for (const char* escapes : {"keeper_of", "name_out"})
    EXPECT_EQ(s.functions.at(escapes).raw_pointers,
              (std::vector<std::string>{
                  "`name`: kept in `k->name` (by `roles.c:keep_name`) beyond the call"}))
        << escapes;
  // `s + 1` goes out as a writable `char *`, and a shared `&str` would not permit changes through
  // it. `next_tok` gives out a `const char *` in the same way and keeps `&str`.
  EXPECT_EQ(s.functions.at("rest_of").raw_pointers,
            (std::vector<std::string>{"`s`: given back for the caller to change through it"}));
  // Where `next_tok` puts its result decides the role. `tok_into` passes the address of a struct's
  // field and `tok_local` that of a local it returns, so `p` is raw. `tok_on` passes on its
  // caller's `out`, and `skip_two` the address of its own parameter; both keep `&str`. Arguments
  // count from one, so argument 2 is `next`.
  for (const char* kept : {"tok_into", "tok_local"})
    EXPECT_EQ(s.functions.at(kept).raw_pointers,
              (std::vector<std::string>{
                  "`p`: kept in what argument 2 of `next_tok` points to beyond the call"}))
        << kept;
  // The body names just the pointer `g_keep`. The role and the reason come from `keep_name`, the
  // function assigned to it.
  EXPECT_EQ(s.functions.at("keep_via").raw_pointers,
            (std::vector<std::string>{
                "`name`: kept in `k->name` (by `roles.c:keep_name`) beyond the call"}));
  // `g_free` has the same type and holds `free`, which the project does not define, so
  // `release_none` alone cannot settle what a `release_fn` does. `peek_with` is the contrast:
  // `peek_one` reads one int, and `v` becomes `&i32`.
  EXPECT_EQ(s.functions.at("release_ints").raw_pointers,
            (std::vector<std::string>{
                "`v`: passed to a function pointer, which may use more than one element"}));
  // `sum_outside` has a declaration but no body. Its `const` rules out `*mut`, yet tells nothing
  // about how many ints are read, and a `&i32` would cover one.
  EXPECT_EQ(s.functions.at("sum_via").raw_pointers,
            (std::vector<std::string>{
                "`v`: passed to `sum_outside`, which may use more than one element"}));
  // `double_all` calls `add_into(v, v, n)`, and Rust forbids a `&mut [i32]` and a `&[i32]` over
  // the same elements at once. That one call makes both pointers raw, though the body indexes just
  // as `fill_from` does, which gets slices. Without a slice to carry the length, `n` stays in the
  // signature.
  EXPECT_EQ(s.functions.at("add_into").raw_pointers,
            (std::vector<std::string>{
                "`dst`: may be the same memory as `a` (a call passes both the same)",
                "`a`: may be the same memory as `dst` (a call passes both the same)"}));
  // `bump` only casts `ctx` to void, so nothing gives it a type. In `on_start`, `int *depth = ctx`
  // does, and the parameter becomes `&mut i32`.
  EXPECT_EQ(s.functions.at("roles.c:bump").raw_pointers,
            (std::vector<std::string>{"`ctx`: untyped memory (`void *`)"}));
  // `wide` selects between reading a `long` and an `int`, so no single reference type fits. One
  // conversion is enough for a type, as in `version_of`, and pointers handed to memcpy as they are
  // become byte slices in `copy_bytes`.
  EXPECT_EQ(s.functions.at("either").raw_pointers,
            (std::vector<std::string>{"`p`: untyped memory (`void *`) used as several types"}));
  // `shout` writes single bytes while `show` passes its text to puts. Both are in TEXTS and must
  // share the type `text_fn`, so neither view can win and both parameters stay raw.
  EXPECT_EQ(s.functions.at("roles.c:show").raw_pointers,
            (std::vector<std::string>{
                "`s`: a callback's parameter that `shout` and `show` use differently"}));
  // `FILE` is a library type but still gets a plain `&mut`, here to `crate::c_foreign::_IO_FILE`,
  // so no reason may be recorded.
  EXPECT_TRUE(s.functions.at("log_to").raw_pointers.empty());
  // The callback types take their functions' roles, and a global names its function by them.
  std::string items;
  for (const RustModule& m : s.modules) items += m.items;
  // `sum_fn` must drop its `size_t` just as `sum_all` did, or the function would no longer fit the
  // type. The field `sum` of `ops` has no typedef and gets its type from the function that `g_ops`
  // stores in it. The Option is there because a C function pointer may be null.
  for (const char* part : {"pub type visit_fn = Option<fn(&mut i32, *mut core::ffi::c_void)>;",
                           "pub type sum_fn = Option<fn(&[i32]) -> i64>;",
                           "pub type reader_fn = Option<fn(&[i32]) -> i32>;",
                           "pub type start_fn = Option<fn(&mut i32, &str, &[*const i8])>;",
                           "pub sum: Option<fn(&[i32]) -> i64>,", "Some(crate::roles::sum_all)",
                           "pub struct _IO_FILE {"})
    EXPECT_NE(items.find(part), std::string::npos) << part;
  // `self_of` changes nothing itself, but its result is a writable `struct node *`. The wording
  // differs from that for `rest_of`, where the pointer leaves through an out-parameter.
  EXPECT_EQ(
      s.functions.at("self_of").raw_pointers,
      (std::vector<std::string>{"`n`: returned for the caller to change through the result"}));
  EXPECT_TRUE(s.functions.at("total").raw_pointers.empty());
  const std::vector<std::string> lines = raw_pointer_lines(s, inv);
  // Matches the start and the end of the line and leaves the part after `roles.c:` open, so the
  // check does not depend on it.
  const auto push = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("roles.c:") &&
           l.ends_with(" `push`: `n`: kept in the global `head` beyond the call");
  });
  EXPECT_NE(push, lines.end()) << lines.size();
  // The skeleton with these signatures compiles.
  const auto files = crate_sources(s, {});
  // The text comparisons cannot show that signatures, callback types and globals fit together, for
  // example `sum_all` stored where a `sum_fn` is expected. Running cargo on the generated files
  // does, and `std::nullopt` is the passing result.
  EXPECT_EQ(testing::cargo_check(files), std::nullopt);
}

}  // namespace
}  // namespace tarnwick::project
