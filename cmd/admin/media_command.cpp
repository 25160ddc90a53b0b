#include "cmd/admin/media_command.h"

#include <ostream>

#include "internal/services/media/library.h"
#include "internal/services/media/rebuild.h"

namespace admin_cli {

int MediaCommand(const Env& env, std::span<const std::string> args) {
  if (args.size() != 1 || args[0] != "rebuild") {
    env.err << kProgram << ": usage: " << kProgram << " media rebuild\n";
    return kUsage;
  }
  const auto config = env.load_config();
  if (!config) return Failed(env, config.error().Message());
  const std::filesystem::path root =
      config->MediaDir().empty() ? media::kDefaultMediaDir : config->MediaDir();
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) {
    return Failed(env, "media folder " + root.string() + " does not exist");
  }
  const media::RebuildCounts counts = media::Rebuild(root, media::kMediaPrefix, env.out);
  env.out << counts.made << " cleaned with forms, " << counts.current << " up to date, "
          << counts.refused << " left as they are, " << counts.failed << " failed\n";
  return counts.failed == 0 ? kOK : kFailed;
}

}  // namespace admin_cli
