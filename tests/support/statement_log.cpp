/*
 * Reads the PostgreSQL log from a remembered offset and turns its lines into the statements that
 * other connections sent. The constructor notes the backend pid of the test's own connection and
 * the current file size. Since sends a marker through that connection, rereads the file until the
 * marker shows or ten seconds pass, parses the text and moves the offset past it, so the next call
 * starts where this one stopped.
 */
#include "tests/support/statement_log.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/velmora_server.h"

namespace testing_support {
namespace {

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  const auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

StatementLog::StatementLog(TestDatabase& db) : db_(db), path_(RequiredEnv("VELMORA_TEST_PG_LOG")) {
  own_pid_ = std::stoi(db_.Scalar("SELECT pg_backend_pid()"));
  offset_ = std::filesystem::file_size(path_);
}

std::vector<Statement> StatementLog::Since() {
  // The process id and a rising count keep this mark apart from those of earlier calls and of
  // other test processes.
  const std::string mark =
      "statement-log-mark-" + std::to_string(::getpid()) + "-" + std::to_string(++marks_);
  db_.Exec("SELECT '" + mark + "'");

  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path_, std::ios::binary);
    // Each try starts from the same offset, so text holds everything since the last call and not
    // just what the last try missed.
    in.seekg(static_cast<std::streamoff>(offset_));
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
    if (text.find(mark) != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // ADD_FAILURE marks the test as failed without leaving the function, so what was read is still
  // parsed.
  if (text.find(mark) == std::string::npos) ADD_FAILURE() << "the statement log lacks " << mark;

  // "2026-12-21 00:07:10.709 UTC [26890] LOG:  statement: SELECT 1"; a line
  // without the prefix continues the statement above it.
  static const std::regex line_re(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(?:\.\d+)? \S+ \[(\d+)\] ([A-Z]+):  (.*)$)");
  // Simple queries are logged as "statement: ..." and prepared ones as "execute name: ..."; group
  // 1 is the SQL in both.
  static const std::regex statement_re(R"(^(?:statement|execute [^:]*): ([\s\S]*)$)");
  std::vector<Statement> statements;
  std::istringstream lines(text);
  bool continuing = false;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, line_re)) {
      if (continuing) statements.back().text += "\n" + line;
      continue;
    }
    // Cleared before the test's own statements are skipped, so their further lines are not added
    // to the statement before them.
    continuing = false;
    const int pid = std::stoi(m[1]);
    const std::string level = m[2];
    const std::string message = m[3];
    if (pid == own_pid_) continue;
    std::smatch s;
    if (level == "LOG" && std::regex_match(message, s, statement_re)) {
      statements.push_back({pid, s[1], ""});
      continuing = true;
    } else if (level == "DETAIL" && message.starts_with("parameters: ") && !statements.empty() &&
               statements.back().pid == pid) {
      // "parameters: " is 12 characters long. The pid test above keeps the values from going to a
      // statement of another backend when log lines interleave.
      statements.back().parameters = message.substr(12);
    }
  }
  // Empty protocol-level statements (connection checks) say nothing.
  std::erase_if(statements, [](const Statement& st) { return Trim(st.text).empty(); });
  offset_ += text.size();
  return statements;
}

std::string Texts(const std::vector<Statement>& statements) {
  // A statement with parameters comes out as: SELECT $1 [$1 = '5'].
  std::string out;
  for (const auto& s : statements)
    out += s.text + (s.parameters.empty() ? "" : " [" + s.parameters + "]") + "\n";
  return out;
}

}  // namespace testing_support
