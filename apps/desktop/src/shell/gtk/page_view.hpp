#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "error.hpp"
#include "shell/gtk/glib.hpp"
#include "shell/invoke.hpp"
#include "shell/page_server.hpp"

namespace tessarin::desktop::shell::gtk {

struct PageOptions {
  page_server::PageLookup files;
  std::string content_security_policy;
  // Where the page comes from. Another origin than the page's own serves the page itself, so
  // the view holds it to the policy as if the server had sent it.
  std::string origin = std::string(page_server::kOrigin);
  // Local storage and the other site data live here, so they survive a restart.
  std::filesystem::path data_dir;
  bool developer_extras = false;
  // Called on the main thread for every well-formed call from the page.
  std::function<void(Invocation)> on_invocation;
  // Told about every navigation, new window or download the view refused.
  std::function<void(std::string_view uri)> on_navigation_refused;
};

// The web view with the page: its files served under the page's own origin, the bridge's
// message handler, and the rules that keep it on that origin.
class PageView {
 private:
  // Only `create` makes one; the key lets it use std::make_unique.
  struct Key {
    explicit Key() = default;
  };

 public:
  PageView(Key, PageOptions options) : options_(std::move(options)) {}
  [[nodiscard]] static Result<std::unique_ptr<PageView>> create(PageOptions options);

  PageView(const PageView&) = delete;
  PageView& operator=(const PageView&) = delete;
  ~PageView();

  [[nodiscard]] GtkWidget* widget() const { return GTK_WIDGET(view_); }
  [[nodiscard]] WebKitWebView* web_view() const { return view_; }

  void load(std::string_view page);
  // Runs a script in the page; main thread only.
  void run_script(const std::string& script);

 private:
  static void serve(WebKitURISchemeRequest* request, gpointer self);
  static gboolean receive(WebKitUserContentManager* manager, JSCValue* message,
                          WebKitScriptMessageReply* reply, gpointer self);
  static gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* create_window(WebKitWebView* view, WebKitNavigationAction* action,
                                  gpointer self);
  void respond(WebKitURISchemeRequest* request) const;
  // Hands a call from the page to the invocation handler, or refuses it when malformed.
  void take(JSCValue* message, Reply reply) const;
  // Tells about a navigation the view refused; called after the decision is made.
  void refuse(std::string_view uri) const;

  PageOptions options_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  WebKitWebView* view_ = nullptr;  // a floating widget, sunk and owned here
};

}  // namespace tessarin::desktop::shell::gtk
