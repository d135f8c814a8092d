// Tickets written by other networks' software, through the built program, with their line ends
// as they came and turned into CR LF, and with their area line made the generic one. The
// tickets are kept in tests/real-tickets; its SOURCES.md tells where each one came from.

#include <filesystem>
#include <set>

#include "e2e/e2e_support.hpp"

namespace veldrano::testing {
namespace {

// The line reader's view of a file: CR LF or a lone CR ends a line, a lone LF does not.
std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r') {
      lines.push_back(line);
      line.clear();
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else if (bytes[i] != '\0') {
      line += bytes[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

const std::vector<std::pair<std::string, std::string>> kMapping = {
    {"NASA", "Area PC-SPACE"}, {"TEST", "Area PC-TEST"}, {"FSX", "Area PC-FSX"}};

// What the conversion makes of one ticket, step by step as the program's rules say.
std::pair<bool, std::string> expected_conversion(const std::string& bytes) {
  std::vector<std::string> a = lines_of(bytes);
  for (std::size_t k = 0; k < a.size(); ++k) {
    if (a[k] != "Area PC-DISTR") continue;
    bool hit = false;
    for (std::size_t m = 4; m < a.size() && !hit; ++m) {
      std::string line = upper(a[m]);
      for (const auto& [keyword, replacement] : kMapping) {
        std::size_t at = line.find(keyword, 5);
        if (at != std::string::npos && at <= 79) {
          a[k] = replacement;
          hit = true;
          break;
        }
      }
    }
  }
  std::string out;
  for (const auto& line : a) {
    if (upper(line.substr(0, 7)) != "RELEASE") out += line + "\r\n";
  }
  bool put_back = a.size() >= 2 && a[1] == "Area PC-DISTR";
  return {put_back, out};
}

std::string with_crlf(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r')) out += '\r';
    out += bytes[i];
  }
  return out;
}

std::string generic_area(const std::string& bytes) {
  std::size_t at = bytes.rfind("Area ", 0) == 0 ? 0 : bytes.find("\nArea ");
  if (at == std::string::npos) return bytes;
  if (at != 0) ++at;
  std::size_t end = bytes.find_first_of("\r\n", at);
  return bytes.substr(0, at) + "Area PC-DISTR" + bytes.substr(end);
}

TEST_F(Inbound, RealTicketsConvertAsTheRulesSay) {
  std::filesystem::path source = REAL_TICKETS_DIR;
  ASSERT_TRUE(std::filesystem::is_directory(source)) << "no folder " << source;
  std::string mapping;
  for (const auto& [keyword, replacement] : kMapping)
    mapping += keyword + "," + replacement + "\r\n";
  put("veldrano.dat", mapping);

  std::map<std::string, std::string> expected;
  int number = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(source)) {
    std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.find(".md") != std::string::npos) continue;
    std::string original = read_file(entry.path());
    for (const std::string& bytes : {original, with_crlf(original), generic_area(original),
                                     generic_area(with_crlf(original))}) {
      std::string id = std::to_string(100000 + number++);
      put("PS" + id + ".TIC", bytes);
      auto [put_back, converted] = expected_conversion(bytes);
      expected[(put_back ? "PS" : "PC") + id + ".TIC"] = converted;
    }
  }
  ASSERT_GT(number, 40);
  RunResult result = run();
  EXPECT_EQ(result.exit_status, 0) << result.out;
  auto after = tickets(dir_.path());
  for (const auto& [name, bytes] : expected) EXPECT_EQ(after[name], bytes) << name;
  EXPECT_EQ(after.size(), expected.size());
}

}  // namespace
}  // namespace veldrano::testing
