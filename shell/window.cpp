/*
 * Opens the program's one GTK window with a WebKit view in it and runs the GTK main loop until the
 * window goes or a signal arrives. The view loads its page through a custom URI scheme answered
 * from the asset table, and page scripts reach the shell through two message handlers, one for
 * JSON calls passed to the bridge and one for window gestures. Answers may come from other threads
 * and return to the main loop before they touch WebKit. GLib callbacks receive the window object
 * as plain user data, so it must outlive the loop.
 */
#include "window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

#include "app_identity.h"
#include "bridge.h"
#include "bridge_script.h"
#include "platform/platform.h"
#include "secret_service.h"
#include "shell_error.h"
#include "window_state.h"

namespace ravlin::shell {

// The 32 × 32 window icon (PNG), generated from icons/ at configure time.
extern const unsigned char kWindowIconPng[];
extern const unsigned kWindowIconPngSize;

namespace {

// How old a button press may be and still start a move drag. Multiplied by 1000 where it is used,
// as the monotonic clock counts in microseconds.
constexpr gint64 kDragPressWindowMs = 1000;

// Owners of GLib references, taken at the point where each reference is created.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// Wrap only a reference that is ours to release. A borrowed pointer needs g_object_ref first, or
// the object is released once too often.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GText = std::unique_ptr<gchar, GFree>;

// The slash matters: a bare prefix test would also accept a longer host name that merely begins
// with the page's origin. A null URI counts as empty text.
bool is_page_uri(const char* uri) {
  std::string_view text = uri ? uri : "";
  return text == kPageOrigin || text.starts_with(std::string(kPageOrigin) + "/");
}

// The path of a page URI as written in it, still percent-encoded.
std::string page_path(std::string_view uri) {
  // Callers check is_page_uri first, since this cuts the origin's length off unseen. After the
  // cut, "/a.js?v=1#top" gives "/a.js"; without a query or fragment the whole rest is kept.
  uri.remove_prefix(kPageOrigin.size());
  return std::string(uri.substr(0, uri.find_first_of("?#")));
}

// One answer on its way to the main thread. It carries a reference to the reply and one to the
// context, both released by deliver_reply.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  Answer answer;
};

// Runs on the main thread and takes over the PendingReply with both references, so each one may be
// delivered just once.
gboolean deliver_reply(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  Json envelope =
      pending->answer ? Json{{"value", *pending->answer}} : error_body(pending->answer.error());
  // Bytes that are not valid UTF-8 are replaced, where the default would throw out of a GLib
  // callback. The page gets the envelope as JSON text, for example {"value":5}, and not as an
  // object.
  std::string text = envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
  GObjectPtr<JSCContext> context(pending->context);
  GObjectPtr<JSCValue> value(jsc_value_new_string(context.get(), text.c_str()));
  webkit_script_message_reply_return_value(pending->reply, value.get());
  webkit_script_message_reply_unref(pending->reply);
  return G_SOURCE_REMOVE;
}

// Returns a reference the caller must release, or null when the image cannot be decoded.
GdkPixbuf* window_icon() {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader ||
      !gdk_pixbuf_loader_write(loader.get(), kWindowIconPng, kWindowIconPngSize, nullptr) ||
      !gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    return nullptr;
  }
  // The loader owns this pixbuf and goes at the end of the function, so the caller gets a
  // reference of its own.
  GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get());
  return icon ? GDK_PIXBUF(g_object_ref(icon)) : nullptr;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view);

// Lives on the stack of run_window and is used on the main thread. Its address is held by the
// bridge and by signal handlers, so it must not move.
class MainWindow : public WindowControls {
 public:
  MainWindow(const AssetTable& assets, std::shared_ptr<CommandHandler> commands,
             const WindowOptions& options)
      : assets_(assets), options_(options), bridge_(std::move(commands), this, &secrets_) {}

  Result<Done> create();

  void minimize() override { gtk_window_iconify(GTK_WINDOW(window_)); }
  void toggle_maximize() override {
    if (gtk_window_is_maximized(GTK_WINDOW(window_)))
      gtk_window_unmaximize(GTK_WINDOW(window_));
    else
      gtk_window_maximize(GTK_WINDOW(window_));
  }
  // Asks for closing as the title bar's button would. GTK does it later from the loop, so the
  // running bridge call can finish; the window's "destroy" handlers then save the placement and
  // end the loop.
  void close() override { gtk_window_close(GTK_WINDOW(window_)); }
  bool is_maximized() override { return gtk_window_is_maximized(GTK_WINDOW(window_)); }
  void open_dialog(const FolderDialogOptions& options, Responder respond) override;

  // Writes where the window is now, for the next start to open it there. Call before it closes.
  void save_placement() const;

 private:
  void restore_placement();
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_window_message(WebKitUserContentManager*, JSCValue* message,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);

  // Must outlive the window and the responses made from it, as file contents are handed to WebKit
  // without copying.
  const AssetTable& assets_;
  WindowOptions options_;
  // Declared before the bridge, which is constructed with its address and is destroyed first.
  SecretServiceStore secrets_;
  Bridge bridge_;
  // Both widgets belong to GTK: the toplevel window to the library, the view to the window that
  // contains it.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitWebContext> context_;
  // The last button press on the page and when it came (monotonic µs): a move drag must start
  // from a real press.
  GdkEventButton last_press_{};
  gint64 last_press_at_ = 0;
  // Monotonic µs, like the press time; read and set by on_web_process_terminated to tell a single
  // crash from a loop.
  gint64 last_crash_at_ = 0;
  // The size and position the window has when not maximized, kept up to date while it moves;
  // none until the window was first placed.
  std::optional<WindowPlacement> placement_;
};

// Puts the window where the last run left it. With no usable record it changes nothing, so the
// default size set before stays and the placement is empty until the first configure event.
void MainWindow::restore_placement() {
  auto file = window_placement_file();
  if (!file) return;
  auto stored = load_window_placement(*file);
  if (!stored) return;
  GdkDisplay* display = gdk_display_get_default();
  // For a point outside all monitors GDK gives one close by, so a window last seen on an unplugged
  // screen is fitted to one that exists.
  GdkMonitor* monitor =
      display ? gdk_display_get_monitor_at_point(display, stored->x, stored->y) : nullptr;
  WindowPlacement fitted = *stored;
  if (monitor) {
    GdkRectangle work;
    // The work area leaves out panels and docks, in the same coordinates as the stored position.
    gdk_monitor_get_workarea(monitor, &work);
    fitted = fit_placement(*stored, {work.x, work.y, work.width, work.height}, kWindowMinWidth,
                           kWindowMinHeight);
  }
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_default_size(window, fitted.width, fitted.height);
  gtk_window_move(window, fitted.x, fitted.y);
  // Size and position are set even for a maximized window, because they are what it returns to
  // when the user restores it.
  if (fitted.maximized) gtk_window_maximize(window);
  // Kept at once, so that a window nobody moves is saved as it was opened, and on_configure can
  // see that it started maximized.
  placement_ = fitted;
}

void MainWindow::save_placement() const {
  // Never placed: an earlier record on disk is left as it is.
  if (!placement_) return;
  auto file = window_placement_file();
  if (!file) return;
  if (auto saved = save_window_placement(*file, *placement_); !saved)
    std::fprintf(stderr, "ravlin: %s\n", saved.error().message.c_str());
}

// Follows the window while it moves or is resized. It returns FALSE throughout, so that GTK still
// handles the event.
gboolean MainWindow::on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  // A maximized or full-screen window keeps the placement it will return to.
  GdkWindow* surface = gtk_widget_get_window(widget);
  // Without a GDK window there is no state to read, and it counts as a normal one. A 1200 × 800
  // window that is then maximized returns early here and keeps 1200 × 800 as its placement.
  const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState(0);
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
               GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED))
    return FALSE;
  // A window opened maximized may be configured before its state says so.
  if (self->placement_ && self->placement_->maximized) return FALSE;
  WindowPlacement now = self->placement_.value_or(WindowPlacement{});
  // These two calls match the default size and move used by restore_placement. The event's own
  // figures can include the shadow of client-side decorations, and the window would then grow or
  // drift with each start.
  gtk_window_get_size(window, &now.width, &now.height);
  gtk_window_get_position(window, &now.x, &now.y);
  now.maximized = false;
  self->placement_ = now;
  return FALSE;
}

// Changes only the flag and leaves size and position alone. When a window that opened maximized is
// restored, clearing the flag here lets on_configure record its placement again.
gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!(event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED)) return FALSE;
  // Minimizing a maximized window changes nothing here: it comes back maximized.
  if (self->placement_)
    self->placement_->maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  return FALSE;
}

// Builds the window from the inside out: data folders, web context, message handlers, view, then
// the window around it. The order matters, as the view takes its context and content manager only
// at construction and the page must not load before its handlers exist. Called once, before the
// main loop; after a failure the object is of no further use.
Result<Done> MainWindow::create() {
  auto local = platform::local_data_dir();
  if (!local) return fail("no local data folder: set HOME or XDG_DATA_HOME");
  const fs::path data_dir = *local / kAppIdentifier;
  std::error_code ec;
  // Creates the data folder too, as the parent of the cache. Folders that exist already are no
  // error.
  fs::create_directories(data_dir / "cache", ec);
  if (ec)
    return fail("cannot create the web view's data folder " + data_dir.native() + ": " +
                ec.message());

  // Named folders make the page's local storage last from one run to the next.
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", (data_dir / "cache").c_str(),
      nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  const std::string scheme(kPageScheme);
  // Secure: the page needs a secure context (crypto.randomUUID, the clipboard). CORS-enabled:
  // module scripts are fetched in CORS mode.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(),
                                         &MainWindow::on_page_request, this, nullptr);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started",
                     G_CALLBACK(&MainWindow::on_automation_started), this);
  }

  // Both handlers are registered and connected before any view uses this manager, so no message
  // can arrive unheard. The part after "::" in the signal name picks the handler.
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(content.get(),
                                                                              "ravlin", nullptr) ||
      !webkit_user_content_manager_register_script_message_handler_with_reply(
          content.get(), "ravlinWindow", nullptr)) {
    return fail("cannot register the page bridge");
  }
  g_signal_connect(content.get(), "script-message-with-reply-received::ravlin",
                   G_CALLBACK(&MainWindow::on_bridge_message), this);
  g_signal_connect(content.get(), "script-message-with-reply-received::ravlinWindow",
                   G_CALLBACK(&MainWindow::on_window_message), this);
  // Injected before the page's own scripts run, so they can rely on the bridge from their first
  // line. Frames inside the page do not get it.
  std::unique_ptr<WebKitUserScript, decltype(&webkit_user_script_unref)> script(
      webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr),
      webkit_user_script_unref);
  webkit_user_content_manager_add_script(content.get(), script.get());

  // A floating reference, sunk by the window it is added to below.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content.get(),
      "is-controlled-by-automation", options_.automation ? TRUE : FALSE, nullptr));
  if (!view_) return fail("cannot create the web view");
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, options_.devtools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  if (options_.automation)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(&MainWindow::on_button_press), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated",
                   G_CALLBACK(&MainWindow::on_web_process_terminated), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window_) return fail("cannot create the main window");
  // Saved before the window goes, however it is closed.
  g_signal_connect_swapped(
      window_, "destroy",
      G_CALLBACK(+[](gpointer self) { static_cast<MainWindow*>(self)->save_placement(); }), this);
  // A close request of the view (window.close(), WebDriver) closes the window.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  // Handlers run in the order they were connected, so the placement is saved before the loop is
  // told to end.
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, std::string(kProductName).c_str());
  gtk_window_set_role(window, "main");
  // Only a fallback: a stored placement replaces it on the next line. Both must come before the
  // window is first shown, when a default size takes effect.
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  restore_placement();
  g_signal_connect(window_, "configure-event", G_CALLBACK(&MainWindow::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&MainWindow::on_window_state), this);
  // An empty title bar keeps client-side decorations (the shadow and the resize edges, where the
  // window manager composites) while the page draws the whole surface.
  GtkWidget* no_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  GObjectPtr<GtkCssProvider> flat(gtk_css_provider_new());
  gtk_css_provider_load_from_data(flat.get(),
                                  "* { min-height: 0; padding: 0; margin: 0; border: none; "
                                  "background: none; box-shadow: none; }",
                                  -1, nullptr);
  // The provider applies to this one widget, so the rule for "*" does not strip the style from the
  // rest of the window. The style context keeps its own reference.
  gtk_style_context_add_provider(gtk_widget_get_style_context(no_title_bar),
                                 GTK_STYLE_PROVIDER(flat.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // GTK accepts a custom title bar only before the window is realized, so this comes ahead of
  // showing it.
  gtk_window_set_titlebar(window, no_title_bar);
  // A minimum on the view keeps the user from making the window smaller than the page can use.
  gtk_widget_set_size_request(GTK_WIDGET(view_), kWindowMinWidth, kWindowMinHeight);
  if (GObjectPtr<GdkPixbuf> icon{window_icon()}) {
    // The default also covers other windows of the program that set no icon. When decoding failed,
    // both calls are skipped and the window opens anyway.
    gtk_window_set_default_icon(icon.get());
    gtk_window_set_icon(window, icon.get());
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Only queues the load; on_page_request answers it once the main loop runs.
  webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/").c_str());
  gtk_widget_show_all(window_);
  gtk_window_present(window);
  return Done{};
}

// Answers a request of the page's scheme from the asset table. Each path through it ends in one
// finished response, errors included, so the page is not left waiting.
void MainWindow::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The file as it is: a response of this scheme is never decoded, and nothing is gained by
  // compressing what goes from one process of the program to another.
  AssetAnswer answer;
  if (is_page_uri(uri)) {
    answer = serve_asset(self->assets_, {.path = page_path(uri)});
  } else {
    answer = {.status = 404, .content_type = "text/plain"};
    answer.error_text = std::string("asset not found: ") + uri;
  }
  const std::string_view content = answer.body();
  // Measured before the error text is moved below; after that move the view in content is no
  // longer used.
  const auto length = static_cast<gint64>(content.size());
  // A file of the table lives as long as the program; an error text is handed over to the bytes.
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(nullptr, g_bytes_unref);
  if (!answer.file.empty()) {
    bytes.reset(g_bytes_new_static(content.data(), content.size()));
  } else {
    // WebKit may read the stream after this function has returned, so the text lives on the heap
    // until the last user of the bytes lets go. It is moved before its address is taken, because a
    // short string is stored inside the object itself.
    auto* text = new std::string(std::move(answer.error_text));
    bytes.reset(g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer owned) { delete static_cast<std::string*>(owned); },
        text));
  }
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.content_type.c_str());
  if (answer.policy)
    soup_message_headers_append(headers, "Content-Security-Policy", answer.policy->c_str());
  // The response takes the headers.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Receives a call as JSON text with a name and optional args, and hands it to the bridge. It
// returns before the answer is known; respond brings that back later.
gboolean MainWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Only the embedded page may call the shell; any other page is answered nothing.
  if (!is_page_uri(webkit_web_view_get_uri(self->view_))) return TRUE;

  GText text(jsc_value_to_string(message));
  // Text that is not JSON gives a discarded value instead of an exception, and the check below
  // refuses it since it is not an object.
  Json call = Json::parse(text ? text.get() : "", nullptr, /*allow_exceptions=*/false);

  // The reply and the context must outlive this handler. Both references pass to deliver_reply, so
  // respond has to be called exactly once: a second call would release them twice, and none would
  // leak them.
  webkit_script_message_reply_ref(reply);
  auto* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  // The answer may come from a worker thread; it is delivered on the main thread.
  Responder respond = [reply, context](Answer answer) {
    // Called on the main thread while it runs the loop, this delivers at once; from a worker it
    // queues the delivery.
    g_main_context_invoke(nullptr, deliver_reply,
                          new PendingReply{reply, context, std::move(answer)});
  };
  if (!call.is_object() || !call.contains("name") || !call["name"].is_string()) {
    respond(coded(fail("invalid bridge call"), "invalid_call"));
    return TRUE;
  }
  // A call without args is passed on with null, so {"name":"x"} is valid.
  Json args = call.contains("args") ? call["args"] : Json(nullptr);
  self->bridge_.call(call["name"].get<std::string>(), args, std::move(respond));
  return TRUE;
}

// Handles gestures sent as plain words instead of JSON. The reply is null in each case, also for
// an unknown word or a drag refused as too late, so the page cannot tell them apart.
gboolean MainWindow::on_window_message(WebKitUserContentManager*, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (!is_page_uri(webkit_web_view_get_uri(self->view_))) return TRUE;
  GText text(jsc_value_to_string(message));
  std::string what = text ? text.get() : "";
  // Before the first press its button is 0, which refuses a drag. A left press 200 ms old passes
  // (200,000 µs is below 1,000,000), while one 1.5 s old does not.
  const GdkEventButton& press = self->last_press_;
  if (what == "toggle-maximize") {
    self->toggle_maximize();
  } else if (what == "drag" && press.button == 1 &&
             g_get_monotonic_time() - self->last_press_at_ < kDragPressWindowMs * 1000) {
    // The window manager takes the drag over from the press, so it needs that event's screen
    // position and server time, not the current ones.
    gtk_window_begin_move_drag(GTK_WINDOW(self->window_), static_cast<gint>(press.button),
                               static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                               press.time);
  }
  GObjectPtr<JSCValue> none(jsc_value_new_null(jsc_value_get_context(message)));
  webkit_script_message_reply_return_value(reply, none.get());
  return TRUE;
}

// Notes the press and returns FALSE, so the page still receives it. The event is copied without
// references to its window or device; only its plain values may be read later.
gboolean MainWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  self->last_press_ = *event;
  self->last_press_at_ = g_get_monotonic_time();
  return FALSE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Other decisions are left to WebKit's default. They also do not carry a navigation action, so
  // the cast below depends on this check.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A request for a new window never passes here, not even for a page address. Under automation
  // the view itself may navigate anywhere, so that tests can open other pages.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_page_uri(uri) || self->options_.automation || g_strcmp0(uri, "about:blank") == 0)) {
    return FALSE;
  }
  // The window shows only the embedded page; web links open in the user's browser.
  webkit_policy_decision_ignore(decision);
  // Addresses of other schemes, such as mailto: or file:, are dropped without a word.
  if (uri && (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://"))) {
    g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
  }
  return TRUE;
}

// The page keeps its state in local storage, so a page whose process died is loaded again;
// a page that dies again at once is left as it is rather than reloaded in a loop.
void MainWindow::on_web_process_terminated(WebKitWebView* view,
                                           WebKitWebProcessTerminationReason reason,
                                           gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  // Ended at the program's own request, so there is nothing to recover.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  std::fprintf(stderr, "ravlin: the page's process ended unexpectedly\n");
  const gint64 now = g_get_monotonic_time();
  // A crash 100 s after the clock's start reloads the page; another at 104 s comes only 4 s later
  // and does not. The time is noted in both cases.
  if (now - self->last_crash_at_ > 10 * G_USEC_PER_SEC) webkit_web_view_reload(view);
  self->last_crash_at_ = now;
}

void MainWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                       gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(kProductName).c_str());
  webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionPatch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session drives the one main window; it never gets a second one.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view),
                   static_cast<MainWindow*>(data)->view_);
}

// Allocated by open_dialog and freed by on_dialog_response, it holds what the answer needs while
// the dialog is open.
struct PendingDialog {
  Responder respond;
  bool multiple;
};

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
  // Stays null when the user cancels, so a cancelled dialog is an answer and not an error.
  Json chosen = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    Json paths = Json::array();
    for (GSList* f = files; f; f = f->next)
      paths.push_back(platform::path_text(static_cast<char*>(f->data)));
    g_slist_free_full(files, g_free);
    // The shape follows the request, not the number chosen: one folder gives ["/a"] when several
    // were allowed and "/a" otherwise.
    if (pending->multiple)
      chosen = paths;
    else if (!paths.empty())
      chosen = paths[0];
  }
  pending->respond(std::move(chosen));
  // A native dialog is not a widget that GTK owns, so the reference from its creation is released
  // here, after the last use.
  g_object_unref(dialog);
}

// Shows the dialog and returns at once; the main loop goes on, and respond is called from
// on_dialog_response. The options are read only here and need not outlive the call.
void MainWindow::open_dialog(const FolderDialogOptions& options, Responder respond) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : nullptr, GTK_WINDOW(window_),
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
      nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), options.multiple);
  // The chooser takes the floating filters.
  for (const FileFilter& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& pattern : f.patterns)
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
  }

  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  g_signal_connect(chooser, "response", G_CALLBACK(on_dialog_response),
                   (new PendingDialog{std::move(respond), options.multiple}));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// WebKit asks for a view when an automation session opens one, and it must be a view created as
// controlled by automation. The main view is, whenever automation is on.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer view) {
  return WEBKIT_WEB_VIEW(view);
}

// GLib calls this from the main loop and not inside the signal handler, so calling GTK is allowed.
gboolean quit_on_signal(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

// Blocks until the window is closed or SIGINT or SIGTERM arrives. Returns 0 then, and 1 when the
// window could not be opened. GTK must be initialised before the call.
int run_window(const AssetTable& assets, std::shared_ptr<CommandHandler> commands,
               const WindowOptions& options) {
  // The window's bridge takes the other pointer, so this one is kept for the shutdown after the
  // loop.
  auto supervisor_commands = commands;
  {
    MainWindow window(assets, std::move(commands), options);
    if (auto created = window.create(); !created) {
      std::fprintf(stderr, "ravlin: cannot open the main window: %s\n",
                   created.error().message.c_str());
      // No shutdown is needed for the page's sake: the loop has not run, so no call of the page
      // was served.
      return 1;
    }
    g_unix_signal_add(SIGINT, quit_on_signal, nullptr);
    g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
    gtk_main();
    // While the window still exists: a start in flight ends, and its answer is never delivered.
    supervisor_commands->shutdown();
  }
  return 0;
}

}  // namespace ravlin::shell
