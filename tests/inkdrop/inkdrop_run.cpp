#include "tests/inkdrop/inkdrop_run.hpp"

#include <regex>

#include "tests/support/test_database.hpp"

namespace inkdrop_test {

testing_support::Completed ToolPlace::run(const std::vector<std::string>& arguments,
                                          std::map<std::string, std::string> environment) const {
  environment.try_emplace("QUILLNEST_HOME", home_.path());
  return testing_support::RunToEnd({
      .program = testing_support::BinaryDir() + "/bin/inkdrop",
      .arguments = arguments,
      .environment = std::move(environment),
      .unset = {"PGHOST", "PGPORT", "PGDATABASE", "PGUSER", "PGPASSWORD", "PGSERVICE", "PGOPTIONS",
                "PGTARGETSESSIONATTRS"},
      .workingDirectory = work_.path(),
  });
}

std::string FatalMessage(const std::string& standardError) {
  static const std::regex Line(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^]*)\n)");
  std::smatch match;
  if (!std::regex_match(standardError, match, Line)) return "<not a plain fatal line: " + standardError + ">";
  return match[1];
}

}  // namespace inkdrop_test
