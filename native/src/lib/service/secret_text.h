#pragma once
// Text that held a secret (the session token, a password): its bytes are overwritten with zeros
// before the memory is released.
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace zandrel::service {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { zero_string(other.text_); }
  SecretText& operator=(SecretText&& other) noexcept {
    zero_string(text_);
    text_ = std::move(other.text_);
    zero_string(other.text_);
    return *this;
  }
  ~SecretText() { zero_string(text_); }

  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace zandrel::service
