/*
 * Builds the WebKit view that shows the page and links it to the rest of the shell. create gives
 * the view its own web context and data manager under the options' directory, serves the page's
 * scheme from the file lookup through serve and respond, and wires a script message handler whose
 * calls pass through receive and take to become invocations answered through deliver_to.
 * decide_policy and create_window keep the view on the page's own URIs and report everything else
 * through refuse. The page is user data of every signal, so the destructor disconnects them before
 * destroying the view.
 */
#include "shell/gtk/page_view.hpp"

#include <fmt/format.h>

#include "paths.hpp"
#include "shell/bridge_protocol.hpp"
#include "text.hpp"

namespace tessarin::desktop::shell::gtk {
namespace fs = std::filesystem;
namespace {

const std::string kScheme(page_server::kScheme);
const std::string kHandler(bridge_protocol::kMessageHandler);

// WebKit's reply object and the script context of the call, held until the answer is given.
class Channel {
 public:
  // Both objects are referenced here, so they stay alive after WebKit's signal emission ends until
  // the answer is given.
  Channel(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel() { webkit_script_message_reply_unref(reply_); }

  void answer(const std::string& text) const {
    // The answer returns to the script as a JavaScript string made in the calling context.
    const GObjectPtr<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

// Answers on the main thread, whichever thread answered. Reply calls this exactly once, and
// the call hands the channel over to the main thread: WebKit's objects are released there
// too, even when the last copy of the reply goes away elsewhere.
Reply::Deliver deliver_to(WebKitScriptMessageReply* reply, JSCContext* context) {
  // Encoding happens on the answering thread; only the finished text and the channel cross to the
  // main thread.
  return [channel = std::make_shared<Channel>(reply, context)](Answer answer) mutable {
    post_to_main([text = bridge_protocol::encode_answer(answer), channel = std::move(channel)] {
      channel->answer(text);
    });
  };
}

Result<void> prepare_data_dirs(const fs::path& data_dir) {
  // Only a failure on the base directory gets a message naming the path; errors on the
  // subdirectories pass through unchanged.
  TRY(paths::ensure_private_dir(data_dir).with_context([&] {
    return fmt::format("Could not prepare the page's storage directory {}.", display(data_dir));
  }));
  for (const char* part : {"data", "cache"}) TRY(paths::ensure_private_dir(data_dir / part));
  return {};
}

}  // namespace

Result<std::unique_ptr<PageView>> PageView::create(PageOptions options) {
  // The directories are prepared before anything is built, so a failure here leaves no WebKit
  // objects behind.
  TRY(prepare_data_dirs(options.data_dir));
  auto page = std::make_unique<PageView>(Key(), std::move(options));
  const PageOptions& opts = page->options_;

  const GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", (opts.data_dir / "data").c_str(), "base-cache-directory",
      (opts.data_dir / "cache").c_str(), nullptr));
  // A context of its own keeps the page's storage under data_dir and confines the scheme
  // registration below to this view.
  page->context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));
  WebKitWebContext* context = page->context_.get();
  webkit_web_context_register_uri_scheme(context, kScheme.c_str(), serve, page.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure and CORS-enabled lets the page count as a secure context and make
  // CORS requests to its own scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.c_str());

  page->content_.reset(webkit_user_content_manager_new());
  WebKitUserContentManager* content = page->content_.get();
  // Registered in the default script world with replies, so each call gets an answer; the detailed
  // signal below catches only this handler's messages.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler.c_str(),
                                                                         nullptr);
  g_signal_connect(content, ("script-message-with-reply-received::" + kHandler).c_str(),
                   G_CALLBACK(receive), page.get());

  const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), opts.developer_extras);
  // Script may not open windows without a user action.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  // A small page that lives all day in the tray: drawn without a GL compositor, the web process
  // keeps no GL context, driver or layer textures, and wakes no compositor thread while idle.
  webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // The files served here carry the policy themselves.
  const char* default_policy =
      opts.origin == page_server::kOrigin ? nullptr : opts.content_security_policy.c_str();
  // default_policy is null for the page's own origin, where respond adds the policy header, and
  // the configured policy for any other origin.
  page->view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings.get(), "default-content-security-policy", default_policy, nullptr));
  // The view starts floating; sinking it makes the page its owner, released in the destructor
  // after the widget is destroyed.
  g_object_ref_sink(page->view_);
  g_signal_connect(page->view_, "decide-policy", G_CALLBACK(decide_policy), page.get());
  g_signal_connect(page->view_, "create", G_CALLBACK(create_window), page.get());
  // The window draws its own rounded card on a transparent background.
  const GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(page->view_, &clear);
  // Files dropped on the window never reach the page.
  gtk_drag_dest_unset(GTK_WIDGET(page->view_));
  return page;
}

PageView::~PageView() {
  if (view_ == nullptr) return;
  // Handlers go first so nothing raised during destruction reaches a page being torn down.
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  gtk_widget_destroy(GTK_WIDGET(view_));
  g_object_unref(view_);
}

void PageView::load(std::string_view page) {
  // The URL is built from the origin and the page name, so decide_policy lets this navigation
  // through.
  webkit_web_view_load_uri(view_, page_server::page_url(options_.origin, page).c_str());
}

void PageView::run_script(const std::string& script) {
  // Fire-and-forget: with no callback the script's result and errors are discarded.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageView::serve(WebKitURISchemeRequest* request, gpointer self) {
  // guarded yields false when respond fails, so every request is finished one way or the other.
  const bool served = guarded(false, [&] {
    static_cast<PageView*>(self)->respond(request);
    return true;
  });
  if (served) return;
  // The page waits for every request to end.
  const GErrorPtr error(
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "The page's file could not be served."));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void PageView::respond(WebKitURISchemeRequest* request) const {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const page_server::Response answer = page_server::respond(
      options_.files, path != nullptr ? path : "", options_.content_security_policy);

  // GBytes copies the body, so the stream stays valid after answer goes out of scope.
  const GBytesPtr bytes(g_bytes_new(answer.body.data(), answer.body.size()));
  const GObjectPtr<GInputStream> body(g_memory_input_stream_new_from_bytes(bytes.get()));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  const std::string mime_type(answer.mime_type);
  webkit_uri_scheme_response_set_content_type(response.get(), mime_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes it
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

gboolean PageView::receive(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer self) {
  // Should the handler fail, the reply goes away unanswered, which refuses the call.
  guarded([&] {
    static_cast<PageView*>(self)->take(message,
                                       Reply(deliver_to(reply, jsc_value_get_context(message))));
  });
  // TRUE tells WebKit the reply is handled here, now or later through the channel.
  return TRUE;
}

void PageView::take(JSCValue* message, Reply reply) const {
  // Anything but a string is refused at once with an explanation.
  if (!jsc_value_is_string(message)) {
    reply.refuse("The command request is not JSON text.");
    return;
  }
  const GCharPtr text(jsc_value_to_string(message));
  std::optional<Invocation> invocation =
      bridge_protocol::read_invocation(text.get(), std::move(reply));
  // The reply travels inside the invocation; without an on_invocation handler the invocation is
  // dropped here.
  if (invocation && options_.on_invocation) options_.on_invocation(std::move(*invocation));
}

gboolean PageView::decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
  // Response decisions keep WebKit's default handling; only navigation and new-window decisions
  // are judged here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  PageView& page = *static_cast<PageView*>(self);
  // Only a navigation to one of the page's own URIs is used; a new-window action is refused even
  // for such a URI.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      page_server::is_page_uri(page.options_.origin, target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Returning TRUE marks the decision as made, so WebKit applies no default of its own.
  webkit_policy_decision_ignore(decision);
  page.refuse(target);
  return TRUE;
}

GtkWidget* PageView::create_window(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  static_cast<PageView*>(self)->refuse(uri != nullptr ? uri : "");
  // Returning null means no new view is made, so the request goes nowhere.
  return nullptr;
}

void PageView::refuse(std::string_view uri) const {
  // Reporting is optional: with no callback a refusal passes silently.
  if (options_.on_navigation_refused) guarded([&] { options_.on_navigation_refused(uri); });
}

}  // namespace tessarin::desktop::shell::gtk
