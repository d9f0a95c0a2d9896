#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::log {

// What a code address of the running program is: the function it belongs to, by its symbol, and the
// source file and line of the statement there, where code inlined into the function counts as the
// line of the inlined call. Read once from the program's file (its symbol table and its DWARF line
// tables and inlined calls) into compact tables, and never changed after: lookups are binary searches
// and need no lock.
class CodeMap {
 public:
  struct Location {
    std::string_view symbol;           // mangled; empty when no symbol covers the address
    std::uintptr_t symbolAddress = 0;  // where that symbol's code starts
    std::string_view file;             // a full path; empty when the debug information says nothing
    int line = 0;
  };

  // The running program, read from /proc/self/exe; an empty map where that cannot be read.
  static CodeMap OfThisProgram();
  // An ELF file whose code is loaded at its file addresses plus bias.
  static CodeMap OfFile(const std::string& path, std::uintptr_t bias);

  // Nothing for an address outside the program's own code (in a shared library, say).
  std::optional<Location> locate(std::uintptr_t address) const;

  // Bytes held by the tables.
  std::size_t sizeInBytes() const noexcept;

  struct Function {
    std::uint64_t start;
    std::uint64_t end;
    std::uint32_t name;  // offset in names_
  };
  struct Row {
    std::uint64_t address;
    std::uint32_t file;  // index in files_; NoFile marks the end of a sequence of code
    std::uint32_t line;
  };
  struct CallSite {
    std::uint64_t low;
    std::uint64_t high;
    std::uint32_t file;
    std::uint32_t line;
  };
  static constexpr std::uint32_t NoFile = 0xffffffff;

 private:
  friend class CodeMapBuilder;

  const Function* functionAt(std::uint64_t pc) const;
  const Row* rowAt(std::uint64_t pc) const;
  const CallSite* callSiteAt(std::uint64_t pc) const;

  std::uintptr_t bias_ = 0;
  std::string names_;  // symbol names, each ended by a zero byte
  std::vector<Function> functions_;
  std::vector<std::string> files_;
  std::vector<Row> rows_;
  std::vector<CallSite> callSites_;
};

}  // namespace platform::log
