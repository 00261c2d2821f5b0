#include "behaviour/drivers.h"

#include <algorithm>

namespace tarnwick::behaviour {
namespace {

// The C driver's fixed part: reading inputs, printing results, and the worker processes.
// It compiles as C and as C++.
constexpr const char* C_SUPPORT = R"C(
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
static char *tarnwick_text(char **c) {
  const char *hex = tarnwick_next(c) + 1;
  size_t n = strlen(hex) / 2, i;
  char *s = (char *)malloc(n + 1);
  for (i = 0; i < n; i++) {
    unsigned int byte;
    sscanf(hex + 2 * i, "%2x", &byte);
    s[i] = (char)byte;
  }
  s[n] = 0;
  return s;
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

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// A C expression reading one scalar of type `t` from the cursor `c`.
std::string c_read(const CType& t) {
  if (t.kind == CType::Kind::floating) return t.bits == 32 ? "tarnwick_f32(c)" : "tarnwick_f64(c)";
  const std::string raw =
      t.is_signed || t.kind == CType::Kind::boolean ? "tarnwick_int(c)" : "tarnwick_uint(c)";
  return "(" + t.c + ")" + raw;
}

std::string c_call(const CFunction& f, size_t index) {
  std::string body = "    case " + std::to_string(index) + ": {\n";
  std::string args, frees;
  for (size_t i = 0; i < f.params.size(); ++i) {
    const CType& t = f.params[i].type;
    const std::string a = "a" + std::to_string(i);
    if (t.kind == CType::Kind::string) {
      body += "      char *" + a + " = tarnwick_text(c);\n";
      frees += "      free(" + a + ");\n";
      args += (i ? ", " : "") + a;
    } else if (t.kind == CType::Kind::array) {
      const std::string n = "n" + std::to_string(i);
      const std::string element = t.element->c;
      body += "      size_t " + n + " = (size_t)tarnwick_uint(c);\n";
      body += "      " + element + " *" + a + " = (" + element + " *)calloc(" + n +
              " + 1, sizeof(" + element + "));\n";
      body += "      for (size_t k = 0; k < " + n + "; k++) " + a + "[k] = " + c_read(*t.element) +
              ";\n";
      frees += "      free(" + a + ");\n";
      args += (i ? ", " : "") + a + ", (" + f.params[i].length.c + ")" + n;
    } else {
      body += "      " + t.c + " " + a + " = " + c_read(t) + ";\n";
      args += (i ? ", " : "") + a;
    }
  }
  const CType& r = f.result;
  const std::string call = f.call + "(" + args + ")";
  if (r.kind == CType::Kind::floating)
    body += "      tarnwick_float(id, (double)" + call + ");\n";
  else if (r.is_signed || r.kind == CType::Kind::boolean)
    body += "      tarnwick_signed(id, (long long)" + call + ");\n";
  else
    body += "      tarnwick_unsigned(id, (unsigned long long)" + call + ");\n";
  return body + frees + "      break;\n    }\n";
}

// The Rust driver's fixed part. `@CALLS@` becomes the match arms, `@FUNCTIONS@` the
// functions that make each call.
constexpr const char* RUST_SUPPORT =
    R"RS(// Written by Tarnwick's behaviour check: calls the crate's functions on the inputs in a file,
// one result a line. A panic is a result; a call that crashes or hangs ends a worker process,
// and a new worker goes on after it.
#![allow(unused_parens, clippy::all)]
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
    fn text(&mut self) -> String {
        let hex = &self.next()[1..];
        let bytes: Vec<u8> = (0..hex.len() / 2)
            .map(|i| u8::from_str_radix(&hex[2 * i..2 * i + 2], 16).unwrap_or(0))
            .collect();
        String::from_utf8(bytes).unwrap_or_default()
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

// A Rust expression reading one scalar of C type `t`, in the Rust type that matches it.
std::string rust_read(const CType& t) {
  if (t.kind == CType::Kind::floating) return t.bits == 32 ? "t.f32()" : "t.f64()";
  if (t.kind == CType::Kind::boolean) return "(t.int() != 0)";
  return std::string(t.is_signed ? "(t.int()" : "(t.uint()") + " as " + t.rust + ")";
}

}  // namespace

std::string c_driver(const std::vector<CFunction>& functions, const std::string& original) {
  std::string out =
      "/* Written by Tarnwick's behaviour check: the original's functions on the inputs in a "
      "file. */\n#define main tarnwick_original_main\n#include \"" +
      original + "\"\n#undef main\n";
  out += replaced(replaced(replaced(C_SUPPORT, "@CALL_SECONDS@", std::to_string(CALL_SECONDS)),
                           "@UB_EXIT@", std::to_string(UB_EXIT)),
                  "@NO_PROCESS@", NO_PROCESS);
  out +=
      "\nstatic void tarnwick_call(int function, char **c, const char *id) {\n  switch (function) "
      "{\n";
  for (size_t i = 0; i < functions.size(); ++i) out += c_call(functions[i], i);
  out += "    default: break;\n  }\n}\n";
  return out;
}

RustDriver rust_driver(const std::vector<CFunction>& functions,
                       const std::vector<std::string>& names) {
  std::string arms, bodies;
  for (size_t i = 0; i < functions.size(); ++i)
    arms += "        " + std::to_string(i) + " => call_" + std::to_string(i) + "(t),\n";
  // Each call function on lines of its own, so the compiler's complaints point at one of them.
  const std::string head =
      replaced(replaced(replaced(RUST_SUPPORT, "@CALL_SECONDS@", std::to_string(CALL_SECONDS)),
                        "@MEMORY_EXIT@", std::to_string(MEMORY_EXIT)),
               "@NO_PROCESS@", NO_PROCESS);
  const std::string before = replaced(head.substr(0, head.find("@FUNCTIONS@")), "@CALLS@", arms);
  int line = static_cast<int>(std::count(before.begin(), before.end(), '\n')) + 1;
  RustDriver driver;
  for (size_t i = 0; i < functions.size(); ++i) {
    const CFunction& f = functions[i];
    std::string body = "fn call_" + std::to_string(i) + "(t: &mut Tokens) -> String {\n";
    std::string args;
    for (size_t k = 0; k < f.params.size(); ++k) {
      const CType& ty = f.params[k].type;
      const std::string a = "a" + std::to_string(k);
      if (ty.kind == CType::Kind::string) {
        body += "    let " + a + " = t.text();\n";
        args += (k ? ", &" : "&") + a;
      } else if (ty.kind == CType::Kind::array) {
        body += "    let n" + std::to_string(k) + " = t.uint() as usize;\n";
        body += "    let " + a + ": Vec<" + ty.element->rust + "> = (0..n" + std::to_string(k) +
                ").map(|_| " + rust_read(*ty.element) + ").collect();\n";
        args += (k ? ", &" : "&") + a;
      } else {
        body += "    let " + a + " = " + rust_read(ty) + ";\n";
        args += (k ? ", " : "") + a + " as _";
      }
    }
    body += "    let r = checkproj::" + names[i] + "(" + args + ");\n";
    body += f.result.kind == CType::Kind::floating
                ? "    format!(\"okf {:x}\", (r as f64).to_bits())\n"
                : "    format!(\"ok {}\", r as i128)\n";
    body += "}\n\n";
    const int lines_in = static_cast<int>(std::count(body.begin(), body.end(), '\n'));
    driver.lines.emplace_back(line, line + lines_in - 1);
    line += lines_in;
    bodies += body;
  }
  driver.code = replaced(replaced(head, "@CALLS@", arms), "@FUNCTIONS@", bodies);
  return driver;
}

}  // namespace tarnwick::behaviour
