#include <boost/json.hpp>
#include <string>

#include "common/image/probe.h"
#include "common/web/multipart.h"
#include "internal/handlers/admin/admin.h"
#include "internal/handlers/admin/common.h"

namespace admin {
namespace {

constexpr std::string_view kFileField = "file";
constexpr std::string_view kFormats = "PNG, JPEG, GIF, WebP или AVIF";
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

std::string SizeText(size_t bytes) {
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " МиБ";
  return std::to_string(bytes) + " байт";
}

// The one part named "file", or the refusal of the form.
errors::Result<web::multipart::Part> TheFilePart(web::Ctx& ctx) {
  auto parts = web::multipart::Parse(ctx.Get("Content-Type"), ctx.Body());
  if (!parts) {
    logger::Info(ctx.Context(), parts.error().Message());
    return errors::Fail(
        std::string("Запрос не разобран: ожидается форма multipart/form-data с "
                    "одним файлом в поле «file»."));
  }
  size_t files = 0;
  for (const auto& part : *parts) files += part.name == kFileField || part.file_name ? 1 : 0;
  if (files > 1) return errors::Fail(std::string("Загружайте по одному файлу за раз."));
  if (files == 0 || parts->front().name != kFileField) {
    return errors::Fail(std::string("В запросе нет файла: выберите изображение (поле «file»)."));
  }
  // Browsers send the bare name; a path in it is a hand-made request. The
  // name is never used, but such a request is refused rather than guessed at.
  const auto& name = parts->front().file_name;
  if (name && name->find_first_of("/\\") != std::string::npos) {
    return errors::Fail(std::string("Имя файла не должно содержать путь к папке."));
  }
  if (parts->size() != 1) {
    return errors::Fail(std::string("Лишние поля в запросе: ожидается только файл в поле «file»."));
  }
  return std::move(parts->front());
}

}  // namespace

std::string UploadRefusalText(int status, size_t max_bytes) {
  switch (status) {
    case 413:
      return "Файл больше допустимого: не более " + SizeText(max_bytes) + ".";
    case 415:
      return "Этот файл не принимается: загрузите изображение " + std::string(kFormats) + ".";
    case 403:
      return "Запрос отклонён: он отправлен с другого сайта.";
    case 408:
      return "Файл передавался слишком долго; попробуйте ещё раз.";
    case kInsufficientStorage:
      return "Файл не сохранён: на диске сервера не осталось места для загрузок. Освободите место "
             "и загрузите файл снова.";
    case 404:
    case 405:
      return "Файлы загружаются запросом POST на этот адрес.";
    default:
      return "Не удалось принять файл; попробуйте ещё раз.";
  }
}

web::Handler UploadHandler(std::shared_ptr<const MediaService> media, size_t max_bytes) {
  return [media = std::move(media), max_bytes](web::Ctx& ctx) -> errors::Status {
    auto part = TheFilePart(ctx);
    if (!part) return Refuse(ctx, 400, part.error().Message());
    const std::string_view data = part->data;
    if (data.size() > max_bytes) return Refuse(ctx, 413, UploadRefusalText(413, max_bytes));
    if (data.empty()) {
      return Refuse(ctx, 415, "Файл пуст: загрузите изображение " + std::string(kFormats) + ".");
    }
    if (image::LooksLikeSvg(data)) {
      return Refuse(ctx, 415,
                    "SVG не принимается: такой файл может содержать сценарий. Загрузите "
                    "изображение " +
                        std::string(kFormats) + ".");
    }
    const std::optional<image::Info> info = image::Probe(data);
    if (!info) {
      return Refuse(ctx, 415,
                    "Это не изображение " + std::string(kFormats) +
                        ", или файл повреждён: загрузите другой файл.");
    }
    auto url = media->Save(data, image::Extension(info->format));
    if (!url) {
      // Trying again cannot help a full disk: the author has to make room.
      const int status = errors::Is(url.error(), kErrMediaFull) ? kInsufficientStorage : 500;
      detail::LogFailure(ctx, errors::Wrap(std::move(url.error()), "save upload"));
      return AnswerJson(ctx, status, {{"error", UploadRefusalText(status, max_bytes)}});
    }
    return AnswerJson(ctx, 200, {{"url", *url}, {"width", info->width}, {"height", info->height}});
  };
}

}  // namespace admin
