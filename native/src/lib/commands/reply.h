#pragma once
// The answer path of one invoke call: answered exactly once, from any thread.
#include <memory>
#include <string>

#include "platform/app_handle.h"

namespace zandrel {

// Move-only duty to answer. The first answer wins; later ones are ignored. A call that ends
// abnormally without an answer is refused with a message when its Reply is destroyed.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<Responder> responder, std::string command = {});
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(std::string json_text);
  void reject(std::string message);
  bool answered() const { return !responder_; }

 private:
  std::shared_ptr<Responder> responder_;
  std::string command_;
};

}  // namespace zandrel
