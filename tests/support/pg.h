// Test support: a direct libpq connection to the test database, for seeding
// rows and checking what the server stored.
#pragma once

#include <libpq-fe.h>

#include <sys/types.h>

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

// The whole test cluster stopped (SIGSTOP), as a hung host or a lost
// network leaves it: connections stay open and the kernel still accepts new
// ones and takes their bytes, but nothing answers. Continued (SIGCONT) when
// the object goes, however the test ends. Throws when the cluster's server
// process cannot be found.
class FrozenCluster {
 public:
  FrozenCluster();
  ~FrozenCluster();
  FrozenCluster(const FrozenCluster&) = delete;
  FrozenCluster& operator=(const FrozenCluster&) = delete;

 private:
  std::vector<pid_t> stopped_;
};

}  // namespace testing_support
