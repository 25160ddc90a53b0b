#include "internal/services/subscriptions/service.h"

#include <cstdio>
#include <random>

#include "common/smtp/letter.h"
#include "internal/services/delivery/mail_sender.h"

namespace subscriptions {
namespace {

std::string RandomHex() {
  std::random_device device;
  std::uniform_int_distribution<std::uint64_t> pick;
  char out[33];
  std::snprintf(out, sizeof out, "%016llx%016llx", static_cast<unsigned long long>(pick(device)),
                static_cast<unsigned long long>(pick(device)));
  return out;
}

std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::string HostOf(std::string_view url) {
  const auto scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find_first_of(":/?#")));
}

Service::Service(std::shared_ptr<const Store> subscribers,
                 std::shared_ptr<const delivery::Store> queue,
                 std::shared_ptr<const admin::TransactionManager> tm, Options options)
    : subscribers_(std::move(subscribers)),
      queue_(std::move(queue)),
      tm_(std::move(tm)),
      options_(std::move(options)) {}

SubscribeOutcome Service::Subscribe(const context::Context& ctx, std::string_view address,
                                    std::string_view language, const ConfirmationTexts& texts,
                                    Clock::time_point now) const {
  const auto normalized = NormalizeAddress(address);
  if (!normalized) return std::unexpected(normalized.error());
  auto secret = subscribers_->Secret(ctx);
  if (!secret) return std::unexpected(std::move(secret.error()));
  const std::string token =
      SignToken(*secret, Purpose::kConfirm, *normalized, now + options_.confirm_valid);
  const std::string link = options_.site_url + "/subscribe/confirm?token=" + token;
  const std::string message_id = "<confirm." + RandomHex() + "@" + HostOf(options_.site_url) + ">";
  auto letter = smtp::ComposeLetter({.from_name = options_.site_name,
                                     .from_address = options_.from_address,
                                     .to = *normalized,
                                     .subject = texts.subject,
                                     .text = Replace(texts.body, "{link}", link),
                                     .html = "",
                                     .message_id = message_id,
                                     .date = now,
                                     .headers = {}},
                                    "");
  if (!letter) return std::unexpected(std::move(letter.error()));

  auto done = tm_->ReadCommitted(ctx, [&](const context::Context& tx) -> errors::Status {
    auto waits = subscribers_->Subscribe(tx, *normalized, language);
    if (!waits) return errors::Fail(std::move(waits.error()));
    // A confirmed reader gets no second confirmation: the answer is the
    // same, the mailbox stays quiet.
    if (!*waits) return {};
    return queue_->Enqueue(tx, {{.Kind = std::string(delivery::kMailKind),
                                 .Target = *normalized,
                                 .Destination = options_.destination,
                                 .Payload = *letter,
                                 .MessageID = message_id}});
  });
  if (!done) return std::unexpected(errors::Wrap(std::move(done.error()), "subscribe"));
  return {};
}

std::expected<std::string, std::variant<TokenProblem, errors::Error>> Service::Confirm(
    const context::Context& ctx, std::string_view token, Clock::time_point now) const {
  auto secret = subscribers_->Secret(ctx);
  if (!secret) return std::unexpected(std::move(secret.error()));
  auto address = VerifyToken(*secret, Purpose::kConfirm, token, now);
  if (!address) return std::unexpected(address.error());
  auto confirmed = subscribers_->Confirm(ctx, *address);
  if (!confirmed) return std::unexpected(std::move(confirmed.error()));
  if (!*confirmed) return std::unexpected(TokenProblem::kExpired);
  return *address;
}

std::expected<std::string, std::variant<TokenProblem, errors::Error>> Service::Unsubscribe(
    const context::Context& ctx, std::string_view token, Clock::time_point now) const {
  auto secret = subscribers_->Secret(ctx);
  if (!secret) return std::unexpected(std::move(secret.error()));
  auto address = VerifyToken(*secret, Purpose::kUnsubscribe, token, now);
  if (!address) return std::unexpected(address.error());
  if (auto removed = subscribers_->Remove(ctx, *address); !removed) {
    return std::unexpected(std::move(removed.error()));
  }
  return *address;
}

errors::Result<std::string> Service::UnsubscribeLink(const context::Context& ctx,
                                                     std::string_view address) const {
  auto secret = subscribers_->Secret(ctx);
  if (!secret) return errors::Fail(std::move(secret.error()));
  return options_.site_url +
         "/unsubscribe?token=" + SignToken(*secret, Purpose::kUnsubscribe, address, std::nullopt);
}

}  // namespace subscriptions
