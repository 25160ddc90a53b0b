// The configuration the authentication service reads: the token lifetime and
// the signing key, and an adapter from any service that answers both.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace auth {

class Config {
 public:
  virtual ~Config() = default;
  virtual std::chrono::nanoseconds JWTLifeTime() const = 0;
  // Used as raw bytes, with no decoding.
  virtual std::string JWTSecretKey() const = 0;
};

// Shows any object with JWTLifeTime() and JWTSecretKey() (such as the
// configuration service) as a Config.
template <class S>
class ConfigView final : public Config {
 public:
  explicit ConfigView(std::shared_ptr<const S> service) : service_(std::move(service)) {}
  std::chrono::nanoseconds JWTLifeTime() const override {
    return std::chrono::nanoseconds(service_->JWTLifeTime());
  }
  std::string JWTSecretKey() const override { return std::string(service_->JWTSecretKey()); }

 private:
  std::shared_ptr<const S> service_;
};

}  // namespace auth
