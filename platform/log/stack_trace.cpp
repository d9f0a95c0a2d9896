#include "platform/log/stack_trace.hpp"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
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

using DwflSession = std::unique_ptr<Dwfl, decltype(&dwfl_end)>;

// Debug files are looked for by build id, in /usr/lib/debug/.build-id/ (the default path), and
// nowhere else: never through a debuginfod server, which dwfl_standard_find_debuginfo would ask.
const Dwfl_Callbacks ProcessCallbacks = {
    .find_elf = dwfl_linux_proc_find_elf,
    .find_debuginfo = dwfl_build_id_find_debuginfo,
    .section_address = nullptr,
    .debuginfo_path = nullptr,
};

// libdwfl's view of this process: the program and the libraries mapped into it. A module's symbol
// table and debug information are read when a frame first falls in it: its own, or those of the
// debug file with its build id; for a stripped program without one, the function symbols in its
// .gnu_debugdata. Empty if the process could not be read: frames are then "??".
DwflSession ReportProcess() {
  DwflSession session(dwfl_begin(&ProcessCallbacks), &dwfl_end);
  if (!session) return session;
  dwfl_report_begin(session.get());
  const bool reported = dwfl_linux_proc_report(session.get(), ::getpid()) == 0;
  if (dwfl_report_end(session.get(), nullptr, nullptr) != 0 || !reported) session.reset();
  return session;
}

std::string Demangled(const char* symbol) {
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(symbol, nullptr, nullptr, &status),
                                                             &std::free);
  return status == 0 && readable ? std::string(readable.get()) : std::string(symbol);
}

struct FrameSource {
  std::string file;
  std::uint64_t line = 0;
};

// A file of the unit's line table as a full path: one named relative to the directory it was compiled
// in (as it is when compiling through ccache with a base directory) is taken from there.
std::string FullPath(Dwarf_Die* unit, const char* file) {
  const std::filesystem::path path(file);
  Dwarf_Attribute attribute;
  const char* directory = dwarf_formstring(dwarf_attr(unit, DW_AT_comp_dir, &attribute));
  if (path.is_absolute() || directory == nullptr) return file;
  return (std::filesystem::path(directory) / path).lexically_normal().string();
}

// Where code inlined into a frame's function came from, that function names the line of the inlined
// call: the outermost of the inlined calls that enclose pc.
FrameSource InlinedCallAt(Dwarf_Die* unit, Dwarf_Addr unitPc) {
  Dwarf_Die* scopes = nullptr;
  const int found = dwarf_getscopes(unit, unitPc, &scopes);
  const std::unique_ptr<Dwarf_Die, decltype(&std::free)> ownedScopes(scopes, &std::free);
  if (found <= 0) return {};
  // Past an inlined call, dwarf_getscopes goes on in the definition of what was inlined; the scopes
  // that enclose the innermost one where it was inlined are its parents in the unit.
  Dwarf_Die* enclosing = nullptr;
  const int count = dwarf_getscopes_die(&scopes[0], &enclosing);
  const std::unique_ptr<Dwarf_Die, decltype(&std::free)> ownedEnclosing(enclosing, &std::free);
  Dwarf_Die* outermostCall = nullptr;
  for (int i = 0; i < count && dwarf_tag(&enclosing[i]) != DW_TAG_subprogram; ++i) {
    if (dwarf_tag(&enclosing[i]) == DW_TAG_inlined_subroutine) outermostCall = &enclosing[i];
  }
  if (outermostCall == nullptr) return {};
  Dwarf_Attribute attribute;
  Dwarf_Word fileIndex = 0, line = 0;
  Dwarf_Files* files = nullptr;
  std::size_t fileCount = 0;
  if (dwarf_formudata(dwarf_attr(outermostCall, DW_AT_call_file, &attribute), &fileIndex) != 0 ||
      dwarf_formudata(dwarf_attr(outermostCall, DW_AT_call_line, &attribute), &line) != 0 ||
      dwarf_getsrcfiles(unit, &files, &fileCount) != 0) {
    return {};
  }
  const char* file = dwarf_filesrc(files, fileIndex, nullptr, nullptr);
  return file != nullptr ? FrameSource{FullPath(unit, file), line} : FrameSource{};
}

// The file and line of the code at pc, in the function whose frame it is.
FrameSource SourceAt(Dwfl_Module* module, Dwarf_Addr pc) {
  Dwarf_Addr bias = 0;
  Dwarf_Die* unit = dwfl_module_addrdie(module, pc, &bias);
  if (unit == nullptr) return {};
  if (FrameSource call = InlinedCallAt(unit, pc - bias); !call.file.empty()) return call;
  int line = 0;
  Dwfl_Line* row = dwfl_module_getsrc(module, pc);
  const char* file = row != nullptr ? dwfl_lineinfo(row, nullptr, &line, nullptr, nullptr, nullptr) : nullptr;
  return file != nullptr ? FrameSource{FullPath(unit, file), static_cast<std::uint64_t>(line)} : FrameSource{};
}

// "function\n\tfile:line" for the code at pc: the function by its symbol, so that clones and
// coroutine bodies keep their names, the file and line from the debug information.
std::string NameFrame(Dwfl* process, std::uintptr_t pc) {
  Dwfl_Module* module = process != nullptr ? dwfl_addrmodule(process, pc) : nullptr;
  const char* symbol = module != nullptr ? dwfl_module_addrname(module, pc) : nullptr;
  const FrameSource source = module != nullptr ? SourceAt(module, pc) : FrameSource{};
  std::string entry = symbol != nullptr ? Demangled(symbol) : "??";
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
  static FrameNames& OfProcess() {
    static FrameNames names;
    return names;
  }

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

  // Reports the process's modules and reads the program's symbols and where its debug information
  // lies, by naming an address of the program's own code.
  void warmUp() { (void)named(reinterpret_cast<std::uintptr_t>(&WarmUpTarget)); }

 private:
  static constexpr std::size_t MaxNames = 1 << 16;

  static void WarmUpTarget() {}

  const std::string& named(std::uintptr_t pc) {
    {
      std::shared_lock lock(mutex_);
      if (auto found = names_.find(pc); found != names_.end()) return found->second;
    }
    std::lock_guard naming(naming_);
    if (!reported_) {
      process_ = ReportProcess();
      reported_ = true;
    }
    std::string name = NameFrame(process_.get(), pc);
    std::unique_lock lock(mutex_);
    if (names_.size() < MaxNames) return names_.try_emplace(pc, std::move(name)).first->second;
    thread_local std::string uncached;
    uncached = std::move(name);
    return uncached;
  }

  // libdwfl is not safe for concurrent use: one thread names frames at a time, which also keeps any
  // module from being read twice.
  std::mutex naming_;
  bool reported_ = false;
  DwflSession process_{nullptr, &dwfl_end};

  std::shared_mutex mutex_;
  std::unordered_map<std::uintptr_t, std::string> names_;
};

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
  FrameNames::OfProcess().append(pcs, text);
  return text;
}

void WarmUpStackTraces() { FrameNames::OfProcess().warmUp(); }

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
