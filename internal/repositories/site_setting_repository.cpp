#include "internal/repositories/site_setting_repository.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/serialize.hpp>

#include "internal/repositories/run.h"

namespace repositories {
namespace {

constexpr std::string_view kGetAll = "SELECT name, value FROM site_setting ORDER BY name";

// One statement, so one transaction: the rows and the notice are committed
// together. The rows travel as JSON ({"name":"value"} and ["name"]), which
// keeps the statement's text the same for any number of them.
constexpr std::string_view kSave =
    "WITH cleared AS (DELETE FROM site_setting "
    "WHERE name IN (SELECT jsonb_array_elements_text($2::jsonb))), "
    "saved AS (INSERT INTO site_setting (name, value) "
    "SELECT key, value FROM jsonb_each_text($1::jsonb) "
    "ON CONFLICT (name) DO UPDATE SET value = EXCLUDED.value) "
    "SELECT pg_notify($3, $4)";

std::string SetJSON(const std::vector<models::SiteSetting>& set) {
  boost::json::object object;
  for (const models::SiteSetting& row : set) object[row.Name] = row.Value;
  return boost::json::serialize(object);
}

std::string ClearedJSON(const std::vector<std::string>& cleared) {
  boost::json::array array;
  for (const std::string& name : cleared) array.emplace_back(name);
  return boost::json::serialize(array);
}

}  // namespace

SiteSettingRepository::SiteSettingRepository(std::shared_ptr<const DB> db) : db_(std::move(db)) {}

errors::Result<std::vector<models::SiteSetting>> SiteSettingRepository::GetAll(
    const context::Context& ctx) const {
  return internal::SelectList<models::SiteSetting>(*db_, ctx, Statement{std::string(kGetAll), {}});
}

errors::Status SiteSettingRepository::Save(const context::Context& ctx,
                                           const std::vector<models::SiteSetting>& set,
                                           const std::vector<std::string>& cleared,
                                           std::string_view channel,
                                           std::string_view notice) const {
  return internal::ExecStatement(
      *db_, ctx,
      Statement{std::string(kSave),
                db::MakeArgs(SetJSON(set), ClearedJSON(cleared), channel, notice)});
}

std::shared_ptr<SiteSettingRepository> InitSiteSettingRepository(std::shared_ptr<const DB> db) {
  return std::make_shared<SiteSettingRepository>(std::move(db));
}

}  // namespace repositories
