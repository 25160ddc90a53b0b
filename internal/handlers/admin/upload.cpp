#include <boost/json.hpp>
#include <string>

#include "common/image/probe.h"
#include "common/web/multipart.h"
#include "internal/handlers/admin/admin.h"
#include "internal/handlers/admin/common.h"
#include "internal/i18n/i18n.h"

namespace admin {
namespace {

constexpr std::string_view kFileField = "file";
constexpr size_t kMiB = 1024 * 1024;
constexpr int kInsufficientStorage = 507;

errors::Status AnswerJson(web::Ctx& ctx, int status, const boost::json::object& body) {
  ctx.Status(status);
  ctx.SetBody(boost::json::serialize(body), "application/json; charset=utf-8");
  return {};
}

errors::Status Refuse(web::Ctx& ctx, int status, std::string message) {
  logger::Info(ctx.Context(), "upload refused: " + message);
  return AnswerJson(ctx, status, {{"error", std::move(message)}});
}

std::string SizeText(const i18n::Lang& lang, size_t bytes) {
  if (bytes % kMiB == 0) return i18n::T(lang, "upload_size_mib", std::to_string(bytes / kMiB));
  return i18n::T(lang, "upload_size_bytes", std::to_string(bytes));
}

std::string Formats(const i18n::Lang& lang) { return i18n::T(lang, "upload_formats"); }

// The one part named "file", or the refusal of the form.
errors::Result<web::multipart::Part> TheFilePart(web::Ctx& ctx, const i18n::Lang& lang) {
  auto parts = web::multipart::Parse(ctx.Get("Content-Type"), ctx.Body());
  if (!parts) {
    logger::Info(ctx.Context(), parts.error().Message());
    return errors::Fail(i18n::T(lang, "upload_not_parsed"));
  }
  size_t files = 0;
  for (const auto& part : *parts) files += part.name == kFileField || part.file_name ? 1 : 0;
  if (files > 1) return errors::Fail(i18n::T(lang, "upload_one_file"));
  if (files == 0 || parts->front().name != kFileField) {
    return errors::Fail(i18n::T(lang, "upload_no_file"));
  }
  // Browsers send the bare name; a path in it is a hand-made request. The
  // name is never used, but such a request is refused rather than guessed at.
  const auto& name = parts->front().file_name;
  if (name && name->find_first_of("/\\") != std::string::npos) {
    return errors::Fail(i18n::T(lang, "upload_file_name_path"));
  }
  if (parts->size() != 1) {
    return errors::Fail(i18n::T(lang, "upload_extra_fields"));
  }
  return std::move(parts->front());
}

}  // namespace

std::string UploadRefusalText(const i18n::Lang& lang, int status, size_t max_bytes) {
  switch (status) {
    case 413:
      return i18n::T(lang, "upload_too_large", SizeText(lang, max_bytes));
    case 415:
      return i18n::T(lang, "upload_not_accepted", Formats(lang));
    case 403:
      return i18n::T(lang, "upload_forbidden");
    case 408:
      return i18n::T(lang, "upload_timeout");
    case kInsufficientStorage:
      return i18n::T(lang, "upload_no_space");
    case 404:
    case 405:
      return i18n::T(lang, "upload_post_only");
    default:
      return i18n::T(lang, "upload_failed");
  }
}

web::Handler UploadHandler(std::shared_ptr<const MediaService> media, size_t max_bytes) {
  return [media = std::move(media), max_bytes](web::Ctx& ctx) -> errors::Status {
    const i18n::Lang lang = i18n::Language(ctx);
    auto part = TheFilePart(ctx, lang);
    if (!part) return Refuse(ctx, 400, part.error().Message());
    const std::string_view data = part->data;
    if (data.size() > max_bytes) return Refuse(ctx, 413, UploadRefusalText(lang, 413, max_bytes));
    if (data.empty()) {
      return Refuse(ctx, 415, i18n::T(lang, "upload_empty", Formats(lang)));
    }
    if (image::LooksLikeSvg(data)) {
      return Refuse(ctx, 415, i18n::T(lang, "upload_svg", Formats(lang)));
    }
    const std::optional<image::Info> info = image::Probe(data);
    if (!info) {
      return Refuse(ctx, 415, i18n::T(lang, "upload_not_image", Formats(lang)));
    }
    // The store refuses what its decoder cannot read, and a picture of too
    // many pixels from its header alone, before decoding it.
    auto kept = media->Keep(data);
    if (!kept && errors::Is(kept.error(), kPictureRefused)) {
      return Refuse(ctx, 415, kept.error().Message());
    }
    if (!kept) {
      // Trying again cannot help a full disk: the author has to make room.
      const int status = errors::Is(kept.error(), kErrMediaFull) ? kInsufficientStorage : 500;
      detail::LogFailure(ctx, errors::Wrap(std::move(kept.error()), "save upload"));
      return AnswerJson(ctx, status, {{"error", UploadRefusalText(lang, status, max_bytes)}});
    }
    return AnswerJson(ctx, 200,
                      {{"url", kept->url}, {"width", kept->width}, {"height", kept->height}});
  };
}

}  // namespace admin
