// A log attribute: one extra member of a record, after "msg".
#pragma once

#include <boost/json/value.hpp>
#include <string>

namespace logger {

struct Attr {
  std::string key;
  boost::json::value value;
};

}  // namespace logger
