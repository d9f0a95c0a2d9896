#include "platform/log/stack_trace.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <unwind.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace platform::log {

namespace {

void IgnoreBacktraceError(void*, const char*, int) {}

// The process's one libbacktrace state. Created with threading on, it may be used from any thread;
// it reads the symbol tables and debug information of the program and its libraries (the program's
// own from /usr/lib/debug/.build-id/ once stripped) and keeps what it read. The first lookup reads
// the symbol tables and where each compilation unit's code lies; a unit's functions and lines are
// read when a frame first falls in it. Concurrent first callers wait for the first lookup. Null if
// the state could not be made: frames are then "??".
backtrace_state* ProgramCode() {
  static backtrace_state* const State = [] {
    backtrace_state* state = backtrace_create_state(nullptr, 1, IgnoreBacktraceError, nullptr);
    if (state != nullptr) {
      auto nothing = [](void*, std::uintptr_t, const char*, int, const char*) { return 0; };
      backtrace_pcinfo(state, reinterpret_cast<std::uintptr_t>(&ProgramCode), nothing, IgnoreBacktraceError, nullptr);
    }
    return state;
  }();
  return State;
}

std::string Demangled(const char* symbol) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                             &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(symbol);
}

struct CodeRange {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
};

// Where the program's own code lies: the executable segment of the first object that the dynamic
// linker lists, the program itself.
const CodeRange& ProgramText() {
  static const CodeRange Range = [] {
    CodeRange range;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
          for (int i = 0; i < info->dlpi_phnum; ++i) {
            const ElfW(Phdr)& segment = info->dlpi_phdr[i];
            if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
              auto& code = *static_cast<CodeRange*>(data);
              code.start = info->dlpi_addr + segment.p_vaddr;
              code.end = code.start + segment.p_memsz;
            }
          }
          return 1;
        },
        &range);
    return range;
  }();
  return Range;
}

// The program's source files as full paths. Compiled through ccache with a base directory, the
// program names them relative to the directory the compiler ran in, the build directory.
std::string FullPath(std::uintptr_t pc, const char* file) {
  const std::filesystem::path path(file);
  const CodeRange& program = ProgramText();
  if (path.is_absolute() || pc < program.start || pc >= program.end) return file;
  return (std::filesystem::path(QUILLNEST_BUILD_DIR) / path).lexically_normal().string();
}

struct FrameSource {
  std::string file;
  int line = 0;
};

// libbacktrace reports the functions inlined at an address innermost first; the last report is the
// function the frame belongs to, with the line in it (of the inlined call, where code was inlined).
int TakeOutermost(void* data, std::uintptr_t pc, const char* file, int line, const char*) {
  auto& source = *static_cast<FrameSource*>(data);
  source.file = file != nullptr ? FullPath(pc, file) : "";
  source.line = file != nullptr ? line : 0;
  return 0;
}

void TakeSymbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t, std::uintptr_t) {
  if (symbol != nullptr) *static_cast<std::string*>(data) = Demangled(symbol);
}

// "function\n\tfile:line" for the code at pc: the function by its symbol, so that clones and
// coroutine bodies keep their names, the file and line from the debug information.
std::string NameFrame(std::uintptr_t pc) {
  std::string function;
  FrameSource source;
  if (backtrace_state* state = ProgramCode()) {
    backtrace_syminfo(state, pc, TakeSymbol, IgnoreBacktraceError, &function);
    backtrace_pcinfo(state, pc, TakeOutermost, IgnoreBacktraceError, &source);
  }
  std::string entry = function.empty() ? "??" : function;
  entry += "\n\t";
  entry += source.file.empty() ? "??" : source.file;
  entry += ':';
  entry += std::to_string(source.line);
  return entry;
}

// Below a coroutine's frame lies whatever resumed it (an event loop's machinery, tens of frames of long
// template names), not the code that started it: a trace ends with the first coroutine body, which g++
// names "... [clone .actor]".
bool IsCoroutineBody(std::string_view entry) {
  return entry.substr(0, entry.find('\n')).find("[clone .actor]") != std::string_view::npos;
}

// The named frames of the process, by address. Code addresses are few, so the cache stays small; the
// cap only guards against the unforeseen. Entries are never removed, so references to them stay valid.
class FrameNames {
 public:
  // The entries of the frames at pcs, innermost first, up to the first coroutine body: the frames
  // below it are not even named, so that no trace reads debug information it does not show.
  void append(std::span<const std::uintptr_t> pcs, std::string& out) {
    for (std::size_t i = 0; i < pcs.size(); ++i) {
      if (i > 0) out += '\n';
      const std::string& entry = named(pcs[i]);
      out += entry;
      if (IsCoroutineBody(entry)) return;
    }
  }

 private:
  static constexpr std::size_t MaxNames = 1 << 16;

  const std::string& named(std::uintptr_t pc) {
    {
      std::shared_lock lock(mutex_);
      if (auto found = names_.find(pc); found != names_.end()) return found->second;
    }
    // One thread names at a time, so that no compilation unit is read twice.
    std::lock_guard naming(naming_);
    std::string name = NameFrame(pc);
    std::unique_lock lock(mutex_);
    if (names_.size() < MaxNames) return names_.try_emplace(pc, std::move(name)).first->second;
    thread_local std::string uncached;
    uncached = std::move(name);
    return uncached;
  }

  std::mutex naming_;
  std::shared_mutex mutex_;
  std::unordered_map<std::uintptr_t, std::string> names_;
};

FrameNames& CachedFrameNames() {
  static FrameNames names;
  return names;
}

struct StackWalk {
  std::vector<std::uintptr_t>& pcs;
  std::size_t skip;
};

// Collects the address of each frame's call: a return address points past the call instruction, so
// it is stepped back into it, and the frame names the line of the call rather than the line after it.
// (A frame interrupted by a signal holds the address of its next instruction itself.)
_Unwind_Reason_Code CollectCall(_Unwind_Context* context, void* data) {
  StackWalk& walk = *static_cast<StackWalk*>(data);
  int beforeInstruction = 0;
  const std::uintptr_t pc = _Unwind_GetIPInfo(context, &beforeInstruction);
  if (pc == 0) return _URC_END_OF_STACK;
  if (walk.skip > 0) {
    --walk.skip;
    return _URC_NO_REASON;
  }
  walk.pcs.push_back(beforeInstruction != 0 ? pc : pc - 1);
  return _URC_NO_REASON;
}

}  // namespace

// Not inlined, so that the frame count to skip holds at every optimisation level.
[[gnu::noinline]] std::string CaptureStackTrace(std::size_t framesToSkip) {
  thread_local std::vector<std::uintptr_t> pcs;
  pcs.clear();
  StackWalk walk{pcs, framesToSkip + 1};  // and this function's own frame
  _Unwind_Backtrace(CollectCall, &walk);
  if (!pcs.empty()) pcs.pop_back();  // the thread's entry point
  std::string text;
  CachedFrameNames().append(pcs, text);
  return text;
}

void WarmUpStackTraces() { (void)ProgramCode(); }

void WarmUpStackTracesInBackground() {
  static std::once_flag started;
  std::call_once(started, [] {
    // The thread starts with the signal mask of its creator: every signal blocked.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    // Detached: the server ends with _exit, and a joinable thread nobody joins counts as a leak.
    std::thread([] {
      pthread_setname_np(pthread_self(), "stack-tables");
      WarmUpStackTraces();
    }).detach();
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  });
}

}  // namespace platform::log
