/*
 * Reply owns the responder until the first resolve or reject moves it out, and answered() is true
 * from then on. A Reply that still holds a responder when it is destroyed or assigned over rejects
 * with a message naming its command, so every call gets an answer.
 */
#include "commands/reply.h"

namespace zandrel {

Reply::Reply(std::shared_ptr<Responder> responder, std::string command)
    : responder_(std::move(responder)), command_(std::move(command)) {}

Reply::Reply(Reply&& other) noexcept
    : responder_(std::move(other.responder_)), command_(std::move(other.command_)) {}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The duty this Reply still owes is discharged with a refusal before it takes over the
    // other's.
    if (responder_) responder_->reject("Command " + command_ + " ended without an answer");
    responder_ = std::move(other.responder_);
    command_ = std::move(other.command_);
  }
  return *this;
}

Reply::~Reply() {
  if (responder_) responder_->reject("Command " + command_ + " ended without an answer");
}

void Reply::resolve(std::string json_text) {
  // Moving responder_ out empties it first, so a later resolve or reject finds nothing and is
  // ignored.
  if (auto r = std::move(responder_)) r->resolve(std::move(json_text));
}

void Reply::reject(std::string message) {
  if (auto r = std::move(responder_)) r->reject(std::move(message));
}

}  // namespace zandrel
