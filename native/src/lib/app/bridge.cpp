#include "app/bridge.h"

#include "app/command_table.h"
#include "app/shell_builtins.h"
#include "commands/json.h"
#include "config/shell_access.h"

namespace zandrel {

std::string top_frame_script(std::string_view handler_name, std::string_view key) {
  return "(() => {\n"
         "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers." +
         std::string(handler_name) +
         ";\n"
         "  if (!handler) return;\n"
         "  const post = handler.postMessage.bind(handler);\n"
         "  const stringify = JSON.stringify;\n"
         "  const opening = '" + std::string(key) + "[';\n"
         "  Object.defineProperty(handler, 'postMessage', {\n"
         "    value: (message) => {\n"
         "      let text;\n"
         "      try { text = stringify(message); } catch (e) {}\n"
         "      return post(typeof text === 'string' ? opening + text + ']' : message);\n"
         "    },\n"
         "    writable: false, configurable: false, enumerable: false,\n"
         "  });\n"
         // The handler's script object is cached only while something holds it: the window does,
         // so every later lookup of the handler finds this one, wrapped.
         "  Object.defineProperty(window, Symbol(), { value: handler });\n"
         "})();\n";
}

void Bridge::on_message(ShellWindow& window, const PostedMessage& posted, std::shared_ptr<Responder> reply) const {
  // Only the top-level document's wrapped handler sends a string that starts with the key; any
  // other string is a JSON string, never a request.
  bool top_frame = posted.is_string && posted.text.starts_with(key_);
  if (!posted.has_text || (posted.is_string && !top_frame)) {
    reply->reject("invalid invoke request");
    return;
  }
  std::string_view text = posted.text;
  if (top_frame) text.remove_prefix(key_.size());
  // Arguments nested too deep are refused here, before anything copies or writes them (one level
  // more for the array around the message; a frame's message gets the same bound).
  auto read = read_json(text, kInvokeMessageDepthLimit + 1);
  if (!read) {
    reply->reject(std::move(read.error()));
    return;
  }
  Json message = std::move(*read);
  if (top_frame) message = message.is_array() && message.size() == 1 ? Json(std::move(message[0])) : Json();
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    reply->reject("invalid invoke request");
    return;
  }
  InvokeRequest request;
  request.cmd = message["cmd"].get<std::string>();
  bool local = top_frame && window.page_url().starts_with(page_prefix_);
  // Built-in commands, and every command of a page of another origin, go through the access table.
  if (request.cmd.starts_with(kBuiltinPrefix) || !local) {
    if (!builtin_allowed(request.cmd, local ? PageContext::Local : PageContext::Remote, config_->window.label)) {
      reply->reject(not_allowed_text(request.cmd));
      return;
    }
    Json args = message.contains("args") ? message["args"] : Json::object();
    auto result = run_builtin(window, *config_, std::string_view(request.cmd).substr(kBuiltinPrefix.size()), args);
    if (result)
      reply->resolve(json_text(*result));
    else
      reply->reject(std::move(result.error()));
    return;
  }
  if (auto bytes = message.find("bytes"); bytes != message.end() && bytes->is_array()) {
    BytesPayload payload;
    for (const auto& b : *bytes) payload.bytes.push_back(b.is_number_unsigned() ? b.get<std::uint8_t>() : 0);
    request.payload = std::move(payload);
  } else if (auto args = message.find("args"); args != message.end()) {
    request.payload = std::move(*args);
  } else {
    request.payload = Json::object();
  }
  request.app = window.app();
  request.reply = Reply(std::move(reply), request.cmd);
  if (!dispatch_command(request, *states_)) request.reply.reject(command_not_found_text(request.cmd));
}

}  // namespace zandrel
