// A row of the delivery queue as a worker claims it: one message to one
// target, sent by the sender of its kind.
#pragma once

#include <array>
#include <boost/describe/class.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace models {

struct Delivery {
  std::int64_t ID = 0;
  std::string Kind;           // which sender sends it: "mail", later "activity"
  std::string Target;         // the recipient: an address, later an inbox
  std::string Destination;    // what the per-destination limit counts
  std::string Payload;        // what the sender sends, as queued
  std::string MessageID;      // the same on every attempt
  std::int32_t Attempts = 0;  // this one included
  std::chrono::system_clock::time_point CreatedAt;

  static constexpr std::array<std::string_view, 8> kColumns = {
      "id", "kind", "target", "destination", "payload", "message_id", "attempts", "created_at"};
};
BOOST_DESCRIBE_STRUCT(Delivery, (),
                      (ID, Kind, Target, Destination, Payload, MessageID, Attempts, CreatedAt))

// A row that failed for good, as the administration lists it.
struct FailedDelivery {
  std::int64_t ID = 0;
  std::string Kind;
  std::string Target;
  std::int32_t Attempts = 0;
  std::string LastError;
  std::chrono::system_clock::time_point CreatedAt;

  static constexpr std::array<std::string_view, 6> kColumns = {
      "id", "kind", "target", "attempts", "last_error", "created_at"};
};
BOOST_DESCRIBE_STRUCT(FailedDelivery, (), (ID, Kind, Target, Attempts, LastError, CreatedAt))

// A message to queue.
struct NewDelivery {
  std::string Kind;
  std::string Target;
  std::string Destination;
  std::string Payload;
  std::string MessageID;
};

}  // namespace models
