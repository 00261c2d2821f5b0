#include "project/file_reading.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/text.h"
#include "c/codec.h"
#include "c/source.h"
#include "platform/paths.h"
#include "platform/process.h"

// The reading processes: what each is asked and what it answers cross as bytes (c/codec.h), and
// each answer tells, file by file, how far the process got.
namespace tarnwick::project {

// Every field, in one order, for the Encoder and the Decoder alike (beside the types, where the
// codec finds them).
template <class Io>
void fields(Io& io, Origin& o) {
  io(o.file, o.line);
}
template <class Io>
void fields(Io& io, TypeDecl::Field& f) {
  io(f.name, f.type, f.offset, f.bit_width, f.size, f.align, f.anonymous);
}
template <class Io>
void fields(Io& io, TypeDecl& t) {
  io(t.kind, t.name, t.origin, t.c_text, t.fields, t.enumerators, t.aliased, t.uses, t.size, t.align);
}
template <class Io>
void fields(Io& io, Constant& k) {
  io(k.name, k.origin, k.type, k.value);
}
template <class Io>
void fields(Io& io, Global& g) {
  io(g.id, g.name, g.origin, g.type, g.is_static, g.is_const, g.initializer, g.uses, g.value,
     g.c_text);
}
template <class Io>
void fields(Io& io, Function::Param& p) {
  io(p.name, p.type, p.use);
}
template <class Io>
void fields(Io& io, Function& f) {
  io(f.id, f.name, f.origin, f.is_static, f.result, f.params, f.variadic, f.c_text, f.callees,
     f.types_used, f.globals_used, f.constants_used, f.globals_written, f.macros_used);
}
template <class Io>
void fields(Io& io, Macro& m) {
  io(m.name, m.origin, m.c_text);
}
template <class Io>
void fields(Io& io, FileItems& items) {
  io(items.error, items.types, items.constants, items.globals, items.functions, items.macros,
     items.callbacks, items.same_arguments, items.callback_types);
}

template <class Io>
void fields(Io& io, SourceFile& f) {
  io(f.path, f.language, f.args);
}
template <class Io>
void fields(Io& io, ProjectSources& s) {
  io(s.root, s.files, s.headers);
}

namespace {

namespace fs = std::filesystem;
using c::Decoder;
using c::Encoder;

// What a reading process is asked: the project's sources, the files to read (by their index in
// `sources.files`), in that order, and the bounds on each.
struct ReadingRequest {
  ProjectSources sources;
  std::vector<std::int64_t> files;
  std::int64_t seconds = 0;
  std::int64_t memory = 0;
};

template <class Io>
void fields(Io& io, ReadingRequest& r) {
  io(r.sources, r.files, r.seconds, r.memory);
}

}  // namespace

std::vector<FileItems> read_in_processes(const ProjectSources& sources,
                                         const std::vector<size_t>& files, size_t jobs,
                                         const ReadLimits& limits) {
  std::vector<FileItems> read(files.size());
  const c::ReaderProgram reader;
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
        read[left[finished]].error = c::reading_ended(run.value(), limits.time, limits.memory);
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
      std::_Exit(c::READING_OUT_OF_MEMORY);
    }
    Encoder read;
    fields(read, items);
    send(read);
  }
  return 0;
}

}  // namespace tarnwick::project
