#include "platform/log/code_map.hpp"

#include <backtrace.h>
#include <gtest/gtest.h>
#include <link.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using platform::log::CodeMap;

struct CodeRange {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
};

// The program's executable segment, where the dynamic linker put it.
int FindCode(dl_phdr_info* info, std::size_t, void* data) {
  auto& range = *static_cast<CodeRange*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0) {
      range = {info->dlpi_addr + segment.p_vaddr, info->dlpi_addr + segment.p_vaddr + segment.p_memsz};
    }
  }
  return 1;
}

struct Reference {
  std::string file;
  int line = 0;
  std::string symbol;
  std::uintptr_t symbolStart = 0;
  std::uintptr_t symbolEnd = 0;
};

void IgnoreError(void*, const char*, int) {}

// libbacktrace reports code inlined at an address innermost first; its last report is the function
// the address belongs to, with the line in it.
int TakeLast(void* data, std::uintptr_t, const char* file, int line, const char*) {
  auto& reference = *static_cast<Reference*>(data);
  reference.file = file != nullptr ? file : "";
  reference.line = line;
  return 0;
}

void TakeSymbol(void* data, std::uintptr_t, const char* symbol, std::uintptr_t start, std::uintptr_t size) {
  auto& reference = *static_cast<Reference*>(data);
  reference.symbol = symbol != nullptr ? symbol : "";
  reference.symbolStart = start;
  reference.symbolEnd = start + size;
}

// libbacktrace may name a file relative to the directory of the compilation; the map names it in
// full. Past any leading "../", the one must end the other.
bool SameFile(const std::string& full, std::string relative) {
  while (relative.starts_with("../")) relative.erase(0, 3);
  while (relative.starts_with("./")) relative.erase(0, 2);
  return !full.empty() && full.ends_with(relative);
}

// Every few bytes across this test program's own code, the map agrees with GCC's libbacktrace on the
// function (by its start: aliases share one) and on the file and line, inlined code included.
TEST(CodeMap, AgreesWithLibbacktraceAcrossThisProgramsCode) {
  const CodeMap map = CodeMap::OfThisProgram();
  CodeRange code;
  dl_iterate_phdr(FindCode, &code);
  ASSERT_LT(code.start, code.end);
  backtrace_state* state = backtrace_create_state(nullptr, 0, IgnoreError, nullptr);
  ASSERT_NE(state, nullptr);

  int compared = 0, located = 0;
  std::vector<std::string> disagreements;
  for (std::uintptr_t pc = code.start; pc < code.end; pc += 7) {
    Reference reference;
    backtrace_pcinfo(state, pc, TakeLast, IgnoreError, &reference);
    backtrace_syminfo(state, pc, TakeSymbol, IgnoreError, &reference);
    // Only code of a function: the padding between functions holds no call.
    if (reference.file.empty() || reference.line == 0 || pc >= reference.symbolEnd) continue;
    ++compared;
    const auto where = map.locate(pc);
    if (!where) continue;
    ++located;
    if (!SameFile(std::string(where->file), reference.file) || where->line != reference.line ||
        where->symbolAddress != reference.symbolStart) {
      disagreements.push_back(std::to_string(pc - code.start) + ": " + std::string(where->symbol) + " " +
                              std::string(where->file) + ":" + std::to_string(where->line) + " vs " + reference.symbol +
                              " " + reference.file + ":" + std::to_string(reference.line));
    }
  }
  EXPECT_GT(compared, 1000);
  EXPECT_EQ(located, compared);
  // libbacktrace itself misses a few calls inlined in optimised code (binutils' addr2line sides with the
  // map on those): a handful of disagreements in a thousand is its share.
  EXPECT_LE(disagreements.size(), static_cast<std::size_t>(compared / 200))
      << disagreements.size() << " of " << compared
      << ", first: " << (disagreements.empty() ? "" : disagreements.front());
  RecordProperty("TableBytes", std::to_string(map.sizeInBytes()));
}

}  // namespace
