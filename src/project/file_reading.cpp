#include "project/file_reading.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/text.h"
#include "platform/paths.h"
#include "platform/process.h"

// The reading processes: what each is asked and what it answers cross as bytes (the Encoder and
// the Decoder below), and each answer tells, file by file, how far the process got.
namespace tarnwick::project {
namespace {

namespace fs = std::filesystem;

// Every field, in one order, for the Encoder and the Decoder alike.
template <class Io>
void fields(Io& io, Origin& o) {
  io(o.file, o.line);
}
template <class Io>
void fields(Io& io, c::Type& t) {
  io(t.kind, t.name, t.is_const, t.tagged, t.bits, t.is_signed, t.inner, t.extent, t.variadic);
}
template <class Io>
void fields(Io& io, TypeDecl::Field& f) {
  io(f.name, f.type, f.offset);
}
template <class Io>
void fields(Io& io, TypeDecl& t) {
  io(t.kind, t.name, t.origin, t.c_text, t.fields, t.enumerators, t.aliased, t.uses);
}
template <class Io>
void fields(Io& io, Constant& k) {
  io(k.name, k.origin, k.type, k.value);
}
template <class Io>
void fields(Io& io, Global& g) {
  io(g.id, g.name, g.origin, g.type, g.is_static, g.is_const, g.initializer, g.uses);
}
template <class Io>
void fields(Io& io, Function::Param& p) {
  io(p.name, p.type);
}
template <class Io>
void fields(Io& io, Function& f) {
  io(f.id, f.name, f.origin, f.is_static, f.result, f.params, f.variadic, f.c_text, f.callees,
     f.types_used, f.globals_used, f.constants_used);
}
template <class Io>
void fields(Io& io, FileItems& items) {
  io(items.error, items.types, items.constants, items.globals, items.functions);
}

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// Numbers as 8 bytes; texts, paths and lists as their length, then their contents.
class Encoder {
 public:
  template <class... T>
  void operator()(T&... values) {
    (put(values), ...);
  }
  std::string bytes;

 private:
  template <class T>
  void put(T& v) {
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
      const auto n = static_cast<std::int64_t>(v);
      bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
    } else if constexpr (std::is_same_v<T, std::string>) {
      put_size(v.size());
      bytes += v;
    } else if constexpr (std::is_same_v<T, fs::path>) {
      std::string native = v.native();
      put(native);
    } else if constexpr (is_pair<T>::value) {
      put(v.first);
      put(v.second);
    } else if constexpr (is_vector<T>::value) {
      put_size(v.size());
      for (auto& e : v) put(e);
    } else {
      fields(*this, v);
    }
  }
  void put_size(size_t n) {
    std::int64_t s = static_cast<std::int64_t>(n);
    put(s);
  }
};

// The Encoder's bytes read back; `good` while every byte read was what it stood for.
class Decoder {
 public:
  explicit Decoder(std::string_view bytes) : bytes_(bytes) {}
  template <class... T>
  void operator()(T&... values) {
    (get(values), ...);
  }
  bool good() const { return ok_; }
  bool more() const { return ok_ && at_ < bytes_.size(); }

 private:
  std::int64_t number() {
    std::int64_t n = 0;
    if (bytes_.size() - at_ < sizeof n) {
      ok_ = false;
      return 0;
    }
    std::memcpy(&n, bytes_.data() + at_, sizeof n);
    at_ += sizeof n;
    return n;
  }
  // A length, which no more bytes than are left could hold.
  size_t size() {
    const std::int64_t n = number();
    if (n < 0 || static_cast<std::uint64_t>(n) > bytes_.size() - at_) ok_ = false;
    return ok_ ? static_cast<size_t>(n) : 0;
  }
  template <class T>
  void get(T& v) {
    if (!ok_) return;
    if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
      v = static_cast<T>(number());
    } else if constexpr (std::is_same_v<T, std::string>) {
      const size_t n = size();
      v.assign(bytes_.substr(at_, n));
      at_ += n;
    } else if constexpr (std::is_same_v<T, fs::path>) {
      std::string native;
      get(native);
      v = std::move(native);
    } else if constexpr (is_pair<T>::value) {
      get(v.first);
      get(v.second);
    } else if constexpr (is_vector<T>::value) {
      v.resize(size());
      for (auto& e : v) get(e);
    } else {
      fields(*this, v);
    }
  }

  std::string_view bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// What a reading process is asked: the project's sources, the files to read (by their index in
// `sources.files`), in that order, and the bounds on each.
struct ReadingRequest {
  ProjectSources sources;
  std::vector<std::int64_t> files;
  std::int64_t seconds = 0;
  std::int64_t memory = 0;
};

template <class Io>
void fields(Io& io, SourceFile& f) {
  io(f.path, f.language, f.args);
}
template <class Io>
void fields(Io& io, ProjectSources& s) {
  io(s.root, s.files, s.headers);
}
template <class Io>
void fields(Io& io, ReadingRequest& r) {
  io(r.sources, r.files, r.seconds, r.memory);
}

// How a reading process ends when an allocation failed and it could tell.
constexpr int OUT_OF_MEMORY = 3;

// "60 s".
std::string seconds_text(std::chrono::seconds s) {
  return std::to_string(s.count()) + " s";
}

// Why a reading process ended in the middle of a file.
std::string ending_reason(const platform::ProcessResult& r, const ReadLimits& limits) {
  if (r.exit_code == 128 + SIGALRM || r.exit_code == 128 + SIGXCPU)
    return "took longer than " + seconds_text(limits.time) + " to read";
  // Where an allocation fails in LLVM's own code, it says so on standard error and aborts.
  const std::string& said = r.err.bytes;
  if (r.exit_code == OUT_OF_MEMORY || said.find("out of memory") != std::string::npos ||
      said.find("bad_alloc") != std::string::npos)
    return "needed more than " + size_text(limits.memory) + " to read";
  return "clang crashed while reading it";
}

// The reading program, and the environment it runs in: ours, with libclang on the process's one
// thread and without the crash recovery that would carry on after a crash, so the process ends
// and its end says why.
struct Reader {
  std::optional<fs::path> program = platform::helper_program(READER_PROGRAM);
  std::vector<std::string> env = [] {
    std::vector<std::string> env = {"LIBCLANG_NOTHREADS=1", "LIBCLANG_DISABLE_CRASH_RECOVERY=1"};
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("LIBCLANG_")) env.emplace_back(*e);
    return env;
  }();
};

}  // namespace

std::vector<FileItems> read_in_processes(const ProjectSources& sources,
                                         const std::vector<size_t>& files, size_t jobs,
                                         const ReadLimits& limits) {
  std::vector<FileItems> read(files.size());
  const Reader reader;
  const auto share = [&](size_t first) {
    std::vector<size_t> left;  // positions in `files`
    for (size_t k = first; k < files.size(); k += jobs) left.push_back(k);
    while (!left.empty()) {
      ReadingRequest request{sources, {}, limits.time.count(),
                             static_cast<std::int64_t>(limits.memory)};
      for (size_t k : left) request.files.push_back(static_cast<std::int64_t>(files[k]));
      Encoder asked;
      fields(asked, request);
      platform::ProcessOptions options;
      options.env = reader.env;
      options.input = std::move(asked.bytes);
      options.stderr_limit = {0, 4096};
      const Result<platform::ProcessResult> run =
          reader.program ? platform::run_process(reader.program->string(), {}, options)
                         : Result<platform::ProcessResult>(Failure{"it is not installed"});
      const auto fail_left = [&](const std::string& why) {
        for (size_t k : left) read[k].error = "the process that reads it could not run: " + why;
      };
      if (!run) return fail_left(run.error());
      // Each file's position in the request as the process starts on it, then its items.
      Decoder decoder(run.value().out.bytes);
      size_t finished = 0;
      bool started = false;
      while (decoder.more() && finished < left.size()) {
        std::int64_t at = -1;
        decoder(at);
        if (!decoder.good() || at != static_cast<std::int64_t>(finished)) break;
        started = true;
        fields(decoder, read[left[finished]]);
        if (!decoder.good()) break;
        started = false;
        ++finished;
      }
      if (started) {
        read[left[finished]] = {};
        read[left[finished]].error = ending_reason(run.value(), limits);
        ++finished;
      } else if (finished < left.size() && (finished == 0 || run.value().exit_code == 0)) {
        return fail_left("it ended with status " + std::to_string(run.value().exit_code));
      }
      left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(finished));
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < jobs; ++t) pool.emplace_back(share, t);
  if (jobs > 0) share(0);
  for (std::thread& t : pool) t.join();
  return read;
}

int serve_reading() {
  std::string asked;
  char buf[1 << 16];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;) asked.append(buf, n);
  if (std::ferror(stdin)) return 2;
  // Nothing reads our standard input again: an include of /dev/stdin finds nothing there.
  if (const int null = ::open("/dev/null", O_RDONLY); null >= 0) ::dup2(null, STDIN_FILENO);
  ReadingRequest request;
  Decoder decoder(asked);
  fields(decoder, request);
  if (!decoder.good()) return 2;
  // Each part goes out whole before the next begins: the process may end in the middle of a file.
  const auto send = [](const Encoder& e) {
    if (std::fwrite(e.bytes.data(), 1, e.bytes.size(), stdout) != e.bytes.size() ||
        std::fflush(stdout) != 0)
      std::exit(1);
  };
  FileReader reader;
  for (size_t k = 0; k < request.files.size(); ++k) {
    const std::int64_t file = request.files[k];
    if (file < 0 || static_cast<size_t>(file) >= request.sources.files.size()) return 2;
    // Bounded before the file is begun, so no bound can end the process between the two.
    platform::bound_next(std::chrono::seconds(request.seconds),
                         static_cast<std::uint64_t>(request.memory));
    std::int64_t at = static_cast<std::int64_t>(k);
    Encoder started;
    started(at);
    send(started);
    FileItems items;
    try {
      items = reader.read(request.sources, request.sources.files[static_cast<size_t>(file)]);
    } catch (const std::bad_alloc&) {  // thrown through libclang by an allocation that failed
      std::_Exit(OUT_OF_MEMORY);
    }
    Encoder read;
    fields(read, items);
    send(read);
  }
  return 0;
}

}  // namespace tarnwick::project
