// A reader who follows the blog by e-mail, as a letter needs them.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <string>
#include <string_view>

namespace models {

struct Subscriber {
  std::string Address;
  std::string Language;

  static constexpr std::array<std::string_view, 2> kColumns = {"address", "language"};

  friend bool operator==(const Subscriber&, const Subscriber&) = default;
};
BOOST_DESCRIBE_STRUCT(Subscriber, (), (Address, Language))

}  // namespace models
