// The view record of an author's page, for its public page and the
// administration's list.
#pragma once

#include <boost/describe/class.hpp>
#include <cstdint>
#include <string>

namespace dto {

struct Page {
  std::uint64_t ID = 0;
  std::string URL;
  std::string Title;
  std::string Text;  // HTML, printed as it is
  std::string MetaDescription;
  // Published; the administration list marks the others as drafts.
  bool IsActive = false;
  // The last change, as the administration list shows it ("5 января 2027").
  std::string UpdatedAt;
};
BOOST_DESCRIBE_STRUCT(Page, (), (ID, URL, Title, Text, MetaDescription, IsActive, UpdatedAt))

}  // namespace dto
