#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace inkdrop_test {

// A place to run the tool: a home directory for QUILLNEST_HOME (with etc/quillnest.toml once
// configure() is called) and an empty working directory, so that no other configuration is found.
class ToolPlace {
 public:
  // Writes etc/quillnest.toml with the given content under the home directory.
  void configure(const std::string& toml) const { home_.write("etc/quillnest.toml", toml); }
  // Writes a file in the working directory and returns its path relative to it.
  std::string file(const std::string& name, const std::string& content) const {
    work_.write(name, content);
    return name;
  }
  const std::string& workDir() const { return work_.path(); }

  // Runs bin/inkdrop in the working directory, with the PG* variables removed.
  testing_support::Completed run(const std::vector<std::string>& arguments,
                                 std::map<std::string, std::string> environment = {}) const;

 private:
  testing_support::TempDir home_;
  testing_support::TempDir work_;
};

// The message of one plain fatal line ("YYYY/MM/DD hh:mm:ss message\n"), or a note that it is none.
std::string FatalMessage(const std::string& standardError);

}  // namespace inkdrop_test
