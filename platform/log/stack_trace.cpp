#include "platform/log/stack_trace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <unwind.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/log/code_map.hpp"

namespace platform::log {

namespace {

using platform::log::CodeMap;

// The program's code, read once for the whole process; concurrent first callers wait for the one read.
const CodeMap& ProgramCode() {
  static const CodeMap Code = [] {
    CodeMap read = CodeMap::OfThisProgram();
    malloc_trim(0);  // what reading took and gave back, the process gives back too
    return read;
  }();
  return Code;
}

std::string Demangled(std::string_view symbol) {
  const std::string name(symbol);
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? std::string(readable.get()) : name;
}

// "function\n\tfile:line" for the code at pc: from the program's own tables, or for code of a shared
// library, the name the dynamic linker knows for it.
std::string NameFrame(std::uintptr_t pc) {
  std::string function, file;
  int line = 0;
  if (auto where = ProgramCode().locate(pc)) {
    function = where->symbol.empty() ? "" : Demangled(where->symbol);
    file = where->file;
    line = where->line;
  } else if (Dl_info info{}; dladdr(reinterpret_cast<void*>(pc), &info) != 0 && info.dli_sname != nullptr) {
    function = Demangled(info.dli_sname);
  }
  std::string entry = function.empty() ? "??" : function;
  entry += "\n\t";
  entry += file.empty() ? "??" : file;
  entry += ':';
  entry += std::to_string(line);
  return entry;
}

// The named frames of the process, by address. Code addresses are few, so the cache stays small; the
// cap only guards against the unforeseen. Entries are never removed, so pointers to them stay valid.
class FrameNames {
 public:
  void append(std::span<const std::uintptr_t> pcs, std::string& out) {
    thread_local std::vector<const std::string*> names;
    names.assign(pcs.size(), nullptr);
    {
      std::shared_lock lock(mutex_);
      for (std::size_t i = 0; i < pcs.size(); ++i) {
        if (auto found = names_.find(pcs[i]); found != names_.end()) names[i] = &found->second;
      }
    }
    for (std::size_t i = 0; i < pcs.size(); ++i) {
      if (i > 0) out += '\n';
      if (names[i] != nullptr) {
        out += *names[i];
        continue;
      }
      std::string name = NameFrame(pcs[i]);
      out += name;
      remember(pcs[i], std::move(name));
    }
  }

 private:
  static constexpr std::size_t MaxNames = 1 << 16;

  void remember(std::uintptr_t pc, std::string name) {
    std::unique_lock lock(mutex_);
    if (names_.size() < MaxNames) names_.try_emplace(pc, std::move(name));
  }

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

// Below a coroutine's frame lies whatever resumed it (an event loop's machinery, tens of frames of long
// template names), not the code that started it: the trace ends with the first coroutine body, which
// g++ names "... [clone .actor]".
void EndAtCoroutineResumption(std::string& text) {
  constexpr std::string_view CoroutineBody = "[clone .actor]";
  std::size_t body = text.find(CoroutineBody);
  if (body == std::string::npos) return;
  std::size_t location = text.find('\n', body);  // the body's own "\tfile:line" follows
  if (location == std::string::npos) return;
  std::size_t below = text.find('\n', location + 1);
  if (below != std::string::npos) text.erase(below);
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
  EndAtCoroutineResumption(text);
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
