#include "behaviour/driver_support.h"

namespace tarnwick::behaviour {

// The C driver's fixed part: reading inputs, printing results, and the worker processes.
// It compiles as C and as C++.
const char* const C_SUPPORT = R"C(
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

static char *tarnwick_next(char **cursor) {
  char *s = *cursor;
  while (*s == ' ') s++;
  char *end = s;
  while (*end && *end != ' ') end++;
  if (*end) *end++ = 0;
  *cursor = end;
  return s;
}
static long long tarnwick_int(char **c) { return strtoll(tarnwick_next(c), 0, 10); }
static unsigned long long tarnwick_uint(char **c) { return strtoull(tarnwick_next(c), 0, 10); }
static double tarnwick_f64(char **c) {
  unsigned long long bits = strtoull(tarnwick_next(c), 0, 16);
  double d;
  memcpy(&d, &bits, 8);
  return d;
}
static float tarnwick_f32(char **c) {
  unsigned int bits = (unsigned int)strtoul(tarnwick_next(c), 0, 16);
  float f;
  memcpy(&f, &bits, 4);
  return f;
}
static unsigned int tarnwick_nibble(char h) { return h <= '9' ? (unsigned)(h - '0') : (unsigned)(h - 'a' + 10); }
static char *tarnwick_text(char **c) {
  const char *hex = tarnwick_next(c) + 1;
  size_t n = strlen(hex) / 2, i;
  char *s = (char *)malloc(n + 1);
  for (i = 0; i < n; i++) {
    s[i] = (char)(tarnwick_nibble(hex[2 * i]) * 16 + tarnwick_nibble(hex[2 * i + 1]));
  }
  s[n] = 0;
  return s;
}
static unsigned char *tarnwick_bytes(char **c, size_t *n) {
  const char *hex = tarnwick_next(c) + 1;
  size_t i;
  *n = strlen(hex) / 2;
  /* Exactly the slice's bytes: no NUL after them. */
  unsigned char *s = (unsigned char *)malloc(*n ? *n : 1);
  for (i = 0; i < *n; i++) {
    s[i] = (unsigned char)(tarnwick_nibble(hex[2 * i]) * 16 + tarnwick_nibble(hex[2 * i + 1]));
  }
  return s;
}
/* What a call hands back through its result and its parameters, as one line of tokens. */
static char *tarnwick_ob;
static size_t tarnwick_ob_len, tarnwick_ob_cap;
static void tarnwick_ob_add(const char *text) {
  size_t n = strlen(text);
  if (tarnwick_ob_len + n + 1 > tarnwick_ob_cap) {
    tarnwick_ob_cap = 2 * (tarnwick_ob_len + n + 1) + 256;
    tarnwick_ob = (char *)realloc(tarnwick_ob, tarnwick_ob_cap);
  }
  memcpy(tarnwick_ob + tarnwick_ob_len, text, n + 1);
  tarnwick_ob_len += n;
}
static void tarnwick_ob_int(long long v) { char b[32]; snprintf(b, sizeof b, " %lld", v); tarnwick_ob_add(b); }
static void tarnwick_ob_uint(unsigned long long v) { char b[32]; snprintf(b, sizeof b, " %llu", v); tarnwick_ob_add(b); }
static void tarnwick_ob_float(double v) {
  char b[32];
  unsigned long long bits;
  memcpy(&bits, &v, 8);
  if (v != v) snprintf(b, sizeof b, " fnan");
  else if (v == 0) snprintf(b, sizeof b, " f0");
  else snprintf(b, sizeof b, " f%llx", bits);
  tarnwick_ob_add(b);
}
static int tarnwick_guard_broken(const void *end, size_t n) {
  const unsigned char *g = (const unsigned char *)end;
  size_t i;
  for (i = 0; i < n; i++)
    if (g[i] != 0xA5) return 1;
  return 0;
}
static int tarnwick_out;
static void tarnwick_signed(const char *id, long long v) { dprintf(tarnwick_out, "%s ok %lld\n", id, v); }
static void tarnwick_unsigned(const char *id, unsigned long long v) { dprintf(tarnwick_out, "%s ok %llu\n", id, v); }
static void tarnwick_float(const char *id, double v) {
  unsigned long long bits;
  memcpy(&bits, &v, 8);
  dprintf(tarnwick_out, "%s okf %llx\n", id, bits);
}
static void tarnwick_call(int function, char **c, const char *id);

static void tarnwick_hex(FILE *to, const char *s, size_t n) {
  size_t i;
  fputc('x', to);
  for (i = 0; i < n; i++) fprintf(to, "%02x", (unsigned char)s[i]);
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  FILE *in = fopen(argv[1], "rb");
  if (!in) return 2;
  size_t size = 0, cap = 1 << 16, n = 0, i;
  char *all = (char *)malloc(cap + 1);
  for (;;) {
    size_t got = fread(all + size, 1, cap - size, in);
    size += got;
    if (size < cap) break;
    cap *= 2;
    all = (char *)realloc(all, cap + 1);
  }
  all[size] = 0;
  fclose(in);
  char **lines = (char **)malloc(sizeof(char *) * (size + 1));
  for (char *p = all; *p;) {
    lines[n++] = p;
    char *nl = strchr(p, '\n');
    if (!nl) break;
    *nl = 0;
    p = nl + 1;
  }
  size_t next = 0;
  while (next < n) {
    int fds[2];
    if (pipe(fds) != 0) return 3;
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) {
      /* No worker could be started for the call at `next`. */
      printf("%.*s crash @NO_PROCESS@\n", (int)strcspn(lines[next], " "), lines[next]);
      return 3;
    }
    if (pid == 0) {
      int quiet = open("/dev/null", O_WRONLY);
      int err = open("/tmp/tarnwick-worker-errors", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(quiet, 1);
      dup2(err < 0 ? quiet : err, 2);
      close(fds[0]);
      tarnwick_out = fds[1];
      for (i = next; i < n; i++) {
        char *cursor = lines[i];
        char *id = tarnwick_next(&cursor);
        int function = atoi(tarnwick_next(&cursor));
        alarm(@CALL_SECONDS@);
        tarnwick_call(function, &cursor, id);
        alarm(0);
      }
      _exit(0);
    }
    close(fds[1]);
    /* The worker's lines, passed on whole; each is one call done. */
    FILE *from = fdopen(fds[0], "r");
    char line[4096];
    size_t done = 0;
    while (fgets(line, sizeof line, from)) {
      fputs(line, stdout);
      if (strchr(line, '\n')) done++;
    }
    fclose(from);
    int status = 0;
    waitpid(pid, &status, 0);
    next += done;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    if (next >= n) break;
    /* The call at `next` ended the worker. */
    char id[64];
    snprintf(id, sizeof id, "%s", lines[next]);
    char *space = strchr(id, ' ');
    if (space) *space = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) == @UB_EXIT@) {
      char words[512] = "";
      FILE *err = fopen("/tmp/tarnwick-worker-errors", "r");
      char report[1024];
      while (err && fgets(report, sizeof report, err)) {
        char *at = strstr(report, "runtime error: ");
        if (at) {
          snprintf(words, sizeof words, "%s", at + 15);
          words[strcspn(words, "\n")] = 0;
          break;
        }
      }
      if (err) fclose(err);
      printf("%s ub ", id);
      tarnwick_hex(stdout, words, strlen(words));
      printf("\n");
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) {
      printf("%s hang\n", id);
    } else {
      printf("%s crash %d\n", id, WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
    }
    next++;
  }
  fflush(stdout);
  return 0;
}
)C";

// The Rust driver's fixed part. `@CALLS@` becomes the match arms, `@FUNCTIONS@` the
// functions that make each call.
const char* const RUST_SUPPORT =
    R"RS(// Written by Tarnwick's behaviour check: calls the crate's functions on the inputs in a file,
// one result a line. A panic is a result; a call that crashes or hangs ends a worker process,
// and a new worker goes on after it.
#![allow(unused_parens, unused_mut, unused_unsafe, clippy::all)]
use std::alloc::{GlobalAlloc, Layout, System};
use std::panic::{catch_unwind, AssertUnwindSafe};

// A call that needs more memory than a process may have ends its worker with an exit status
// of its own, so the report can say which limit it met.
struct Bounded;

fn granted(p: *mut u8) -> *mut u8 {
    if p.is_null() {
        unsafe { _exit(@MEMORY_EXIT@) }
    }
    p
}

unsafe impl GlobalAlloc for Bounded {
    unsafe fn alloc(&self, l: Layout) -> *mut u8 {
        granted(System.alloc(l))
    }
    unsafe fn alloc_zeroed(&self, l: Layout) -> *mut u8 {
        granted(System.alloc_zeroed(l))
    }
    unsafe fn dealloc(&self, p: *mut u8, l: Layout) {
        System.dealloc(p, l)
    }
    unsafe fn realloc(&self, p: *mut u8, l: Layout, size: usize) -> *mut u8 {
        granted(System.realloc(p, l, size))
    }
}

#[global_allocator]
static BOUNDED: Bounded = Bounded;

extern "C" {
    fn fork() -> i32;
    fn pipe2(fds: *mut i32, flags: i32) -> i32;
    fn close(fd: i32) -> i32;
    fn dup2(from: i32, to: i32) -> i32;
    fn read(fd: i32, buf: *mut u8, count: usize) -> isize;
    fn write(fd: i32, buf: *const u8, count: usize) -> isize;
    fn waitpid(pid: i32, status: *mut i32, options: i32) -> i32;
    fn alarm(seconds: u32) -> u32;
    fn open(path: *const u8, flags: i32, ...) -> i32;
    fn _exit(code: i32) -> !;
}

struct Tokens<'a>(std::str::SplitAsciiWhitespace<'a>);

impl<'a> Tokens<'a> {
    fn next(&mut self) -> &'a str {
        self.0.next().unwrap_or("0")
    }
    fn int(&mut self) -> i64 {
        self.next().parse().unwrap_or(0)
    }
    fn uint(&mut self) -> u64 {
        self.next().parse().unwrap_or(0)
    }
    fn f32(&mut self) -> f32 {
        f32::from_bits(u32::from_str_radix(self.next(), 16).unwrap_or(0))
    }
    fn f64(&mut self) -> f64 {
        f64::from_bits(u64::from_str_radix(self.next(), 16).unwrap_or(0))
    }
    fn any<T: FromInt>(&mut self) -> T {
        T::from_int(self.next().parse().unwrap_or(0))
    }
    fn bytes(&mut self) -> Vec<u8> {
        let hex = &self.next()[1..];
        (0..hex.len() / 2)
            .map(|i| u8::from_str_radix(&hex[2 * i..2 * i + 2], 16).unwrap_or(0))
            .collect()
    }
    fn text(&mut self) -> String {
        let hex = &self.next()[1..];
        let bytes: Vec<u8> = (0..hex.len() / 2)
            .map(|i| u8::from_str_radix(&hex[2 * i..2 * i + 2], 16).unwrap_or(0))
            .collect();
        String::from_utf8(bytes).unwrap_or_default()
    }
}

// How a call's text or bytes reach the translation: as &str where they are UTF-8, or as bytes.
trait FromBytes<'a>: Sized {
    fn make(b: &'a [u8]) -> Option<Self>;
}
impl<'a> FromBytes<'a> for &'a [u8] {
    fn make(b: &'a [u8]) -> Option<Self> {
        Some(b)
    }
}
impl<'a> FromBytes<'a> for &'a str {
    fn make(b: &'a [u8]) -> Option<Self> {
        std::str::from_utf8(b).ok()
    }
}
impl<'a> FromBytes<'a> for String {
    fn make(b: &'a [u8]) -> Option<Self> {
        String::from_utf8(b.to_vec()).ok()
    }
}
impl<'a> FromBytes<'a> for Vec<u8> {
    fn make(b: &'a [u8]) -> Option<Self> {
        Some(b.to_vec())
    }
}
fn from_bytes<'a, T: FromBytes<'a>>(b: &'a [u8]) -> Option<T> {
    T::make(b)
}

// An array or buffer as the translation takes it: a slice, an array of its length, or a raw
// pointer to its first element (untyped where the C takes `void *`).
trait Elements<'a, T> {
    fn lent(v: &'a mut Vec<T>) -> Self;
}
impl<'a, T> Elements<'a, T> for &'a [T] {
    fn lent(v: &'a mut Vec<T>) -> Self {
        &v[..]
    }
}
impl<'a, T> Elements<'a, T> for &'a mut [T] {
    fn lent(v: &'a mut Vec<T>) -> Self {
        &mut v[..]
    }
}
impl<'a, T, const N: usize> Elements<'a, T> for &'a [T; N] {
    fn lent(v: &'a mut Vec<T>) -> Self {
        (&v[..]).try_into().unwrap()
    }
}
impl<'a, T, const N: usize> Elements<'a, T> for &'a mut [T; N] {
    fn lent(v: &'a mut Vec<T>) -> Self {
        (&mut v[..]).try_into().unwrap()
    }
}
impl<'a, T> Elements<'a, T> for *const T {
    fn lent(v: &'a mut Vec<T>) -> Self {
        v.as_ptr()
    }
}
impl<'a, T> Elements<'a, T> for *mut T {
    fn lent(v: &'a mut Vec<T>) -> Self {
        v.as_mut_ptr()
    }
}
impl<'a> Elements<'a, u8> for *const std::ffi::c_void {
    fn lent(v: &'a mut Vec<u8>) -> Self {
        v.as_ptr() as _
    }
}
impl<'a> Elements<'a, u8> for *mut std::ffi::c_void {
    fn lent(v: &'a mut Vec<u8>) -> Self {
        v.as_mut_ptr() as _
    }
}

// Where a maker hands back the handle it made, as the translation takes that parameter: a
// reference to a raw pointer (Box::into_raw's), or to an Option of a Box; then the handle
// held as an Option of a Box either way.
trait Place<'a, S> {
    fn lent(p: &'a mut *mut S, q: &'a mut Option<Box<S>>) -> Self;
}
impl<'a, S> Place<'a, S> for &'a mut *mut S {
    fn lent(p: &'a mut *mut S, _: &'a mut Option<Box<S>>) -> Self {
        p
    }
}
impl<'a, S> Place<'a, S> for Option<&'a mut *mut S> {
    fn lent(p: &'a mut *mut S, _: &'a mut Option<Box<S>>) -> Self {
        Some(p)
    }
}
impl<'a, S> Place<'a, S> for *mut *mut S {
    fn lent(p: &'a mut *mut S, _: &'a mut Option<Box<S>>) -> Self {
        p as *mut *mut S
    }
}
impl<'a, S> Place<'a, S> for &'a mut Option<Box<S>> {
    fn lent(_: &'a mut *mut S, q: &'a mut Option<Box<S>>) -> Self {
        q
    }
}
fn placed<S>(p: *mut S, q: Option<Box<S>>) -> Option<Box<S>> {
    if p.is_null() {
        q
    } else {
        Some(unsafe { Box::from_raw(p) })
    }
}

// Whether a maker that sets a handle up on the caller's memory says it did: a pointer that is
// not null, or Some.
trait Given {
    fn given(&self) -> bool;
}
impl<T> Given for *mut T {
    fn given(&self) -> bool {
        !self.is_null()
    }
}
impl<T> Given for *const T {
    fn given(&self) -> bool {
        !self.is_null()
    }
}
impl<T> Given for Option<T> {
    fn given(&self) -> bool {
        self.is_some()
    }
}
impl<'a, T> Given for &'a mut T {
    fn given(&self) -> bool {
        true
    }
}

// An integer of whichever type the translation chose.
trait FromInt {
    fn from_int(v: i128) -> Self;
}
macro_rules! from_int {
    ($($t:ty),*) => { $(impl FromInt for $t { fn from_int(v: i128) -> Self { v as $t } })* };
}
from_int!(i8, i16, i32, i64, i128, isize, u8, u16, u32, u64, u128, usize);
impl FromInt for bool {
    fn from_int(v: i128) -> Self {
        v != 0
    }
}

// What a call hands back, as the tokens the C driver prints for the same values.
trait Obs {
    fn obs(&self, o: &mut String);
}
macro_rules! obs_int {
    ($($t:ty),*) => { $(impl Obs for $t { fn obs(&self, o: &mut String) { o.push_str(&format!(" {}", *self as i128)); } })* };
}
obs_int!(i8, i16, i32, i64, i128, isize, u8, u16, u32, u64, usize);
impl Obs for bool {
    fn obs(&self, o: &mut String) {
        o.push_str(if *self { " 1" } else { " 0" });
    }
}
impl Obs for char {
    fn obs(&self, o: &mut String) {
        (*self as u32).obs(o)
    }
}
impl Obs for f64 {
    fn obs(&self, o: &mut String) {
        if self.is_nan() {
            o.push_str(" fnan")
        } else if *self == 0.0 {
            o.push_str(" f0")
        } else {
            o.push_str(&format!(" f{:x}", self.to_bits()))
        }
    }
}
impl Obs for f32 {
    fn obs(&self, o: &mut String) {
        (*self as f64).obs(o)
    }
}
impl<T: Obs> Obs for [T] {
    fn obs(&self, o: &mut String) {
        o.push_str(" [");
        for v in self {
            v.obs(o);
        }
        o.push_str(" ]");
    }
}
impl<T: Obs> Obs for Vec<T> {
    fn obs(&self, o: &mut String) {
        self.as_slice().obs(o)
    }
}
impl<T: Obs, const N: usize> Obs for [T; N] {
    fn obs(&self, o: &mut String) {
        self[..].obs(o)
    }
}
impl Obs for str {
    fn obs(&self, o: &mut String) {
        self.as_bytes().obs(o)
    }
}
impl Obs for String {
    fn obs(&self, o: &mut String) {
        self.as_bytes().obs(o)
    }
}
impl<T: Obs> Obs for Option<T> {
    fn obs(&self, o: &mut String) {
        match self {
            None => o.push_str(" none"),
            Some(v) => {
                o.push_str(" some (");
                v.obs(o);
                o.push_str(" )");
            }
        }
    }
}
// An error is the C's failure, whatever it holds: the C has only its status to say why.
impl<T: Obs, E> Obs for Result<T, E> {
    fn obs(&self, o: &mut String) {
        match self {
            Err(_) => o.push_str(" err"),
            Ok(v) => {
                o.push_str(" ok (");
                v.obs(o);
                o.push_str(" )");
            }
        }
    }
}
// A tuple's elements one after another, as the C's result and out-values.
macro_rules! obs_tuple {
    ($($t:ident $i:tt),*) => {
        impl<$($t: Obs),*> Obs for ($($t,)*) {
            fn obs(&self, o: &mut String) {
                $(self.$i.obs(o);)*
            }
        }
    };
}
obs_tuple!(A 0);
obs_tuple!(A 0, B 1);
obs_tuple!(A 0, B 1, C 2);
obs_tuple!(A 0, B 1, C 2, D 3);
obs_tuple!(A 0, B 1, C 2, D 3, E 4);
impl<T: Obs + ?Sized> Obs for &T {
    fn obs(&self, o: &mut String) {
        (**self).obs(o)
    }
}
impl<T: Obs + ?Sized> Obs for &mut T {
    fn obs(&self, o: &mut String) {
        (**self).obs(o)
    }
}

fn hex(text: &str) -> String {
    let mut out = String::from("x");
    for b in text.bytes() {
        out.push_str(&format!("{:02x}", b));
    }
    out
}

fn call(function: usize, t: &mut Tokens) -> String {
    match function {
@CALLS@        _ => String::from("crash 2"),
    }
}

@FUNCTIONS@
fn send(fd: i32, line: &str) {
    let bytes = line.as_bytes();
    let mut done = 0;
    while done < bytes.len() {
        let n = unsafe { write(fd, bytes[done..].as_ptr(), bytes.len() - done) };
        if n <= 0 {
            return;
        }
        done += n as usize;
    }
}

fn main() {
    let args: Vec<String> = std::env::args().collect();
    let inputs = std::fs::read_to_string(&args[1]).unwrap_or_default();
    let lines: Vec<&str> = inputs.lines().collect();
    std::panic::set_hook(Box::new(|_| {}));
    let mut next = 0;
    while next < lines.len() {
        let mut fds = [0i32; 2];
        // Closed on exec: a program the calls start cannot hold the results open.
        if unsafe { pipe2(fds.as_mut_ptr(), 0o2000000) } != 0 {
            std::process::exit(3);
        }
        let pid = unsafe { fork() };
        if pid < 0 {
            println!("{} crash @NO_PROCESS@", lines[next].split(' ').next().unwrap_or("0"));
            std::process::exit(3);
        }
        if pid == 0 {
            unsafe {
                let quiet = open(b"/dev/null\0".as_ptr(), 1);
                dup2(quiet, 1);
                dup2(quiet, 2);
                close(fds[0]);
            }
            for line in &lines[next..] {
                let mut t = Tokens(line.split_ascii_whitespace());
                let id = t.next();
                let function: usize = t.next().parse().unwrap_or(usize::MAX);
                unsafe { alarm(@CALL_SECONDS@) };
                let result = catch_unwind(AssertUnwindSafe(|| call(function, &mut t)));
                unsafe { alarm(0) };
                let text = match result {
                    Ok(text) => text,
                    Err(e) => {
                        let message = e
                            .downcast_ref::<&str>()
                            .map(|s| s.to_string())
                            .or_else(|| e.downcast_ref::<String>().cloned())
                            .unwrap_or_default();
                        format!("panic {}", hex(&message))
                    }
                };
                send(fds[1], &format!("{} {}\n", id, text));
            }
            unsafe { _exit(0) };
        }
        unsafe { close(fds[1]) };
        let mut got = Vec::new();
        let mut buf = [0u8; 65536];
        loop {
            let n = unsafe { read(fds[0], buf.as_mut_ptr(), buf.len()) };
            if n <= 0 {
                break;
            }
            got.extend_from_slice(&buf[..n as usize]);
        }
        unsafe { close(fds[0]) };
        let mut status = 0i32;
        unsafe { waitpid(pid, &mut status, 0) };
        let text = String::from_utf8_lossy(&got);
        let done = text.matches('\n').count();
        print!("{}", &text[..text.rfind('\n').map(|i| i + 1).unwrap_or(0)]);
        next += done;
        let exited = status & 0x7f == 0;
        if exited && (status >> 8) & 0xff == 0 {
            break;
        }
        if next >= lines.len() {
            break;
        }
        let id = lines[next].split(' ').next().unwrap_or("0");
        if !exited && status & 0x7f == 14 {
            println!("{} hang", id);
        } else if exited {
            println!("{} crash {}", id, (status >> 8) & 0xff);
        } else {
            println!("{} crash {}", id, 128 + (status & 0x7f));
        }
        next += 1;
    }
}
)RS";

}  // namespace tarnwick::behaviour
