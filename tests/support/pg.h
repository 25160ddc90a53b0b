// Test support: a direct libpq connection to the test database, for seeding
// rows and checking what the server stored.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class TestDatabase {
 public:
  // Connects with the VELMORA_TEST_PG_* settings; throws when it cannot.
  TestDatabase();
  // The same, to another database of the test cluster.
  explicit TestDatabase(const std::string& dbname);

  // Runs SQL (several statements allowed); throws on failure.
  void Exec(const std::string& sql);
  // The rows of a query as text (NULL as "<null>").
  std::vector<std::vector<std::string>> Query(const std::string& sql);
  std::string Scalar(const std::string& sql);
  // Empties every table and restarts the ids.
  void Reset();

 private:
  std::unique_ptr<PGconn, decltype(&PQfinish)> conn_;
};

}  // namespace testing_support
