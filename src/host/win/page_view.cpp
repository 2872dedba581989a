#include "host/win/page_view.hpp"

#include <chrono>
#include <memory>
#include <vector>

#include "host/bridge.hpp"
#include "host/document_replies.hpp"
#include "host/main_thread.hpp"
#include "host/page_reloads.hpp"
#include "host/protocol.hpp"
#include "host/scheme_response.hpp"
#include "host/start.hpp"
#include "host/win/body_stream.hpp"
#include "host/win/window.hpp"

namespace pb::host::win {
namespace {

// A web view that carries the bridge, with the documents it has shown.
struct BridgedView {
    Com<ICoreWebView2> view;
    DocumentReplies replies;
};
std::vector<std::unique_ptr<BridgedView>> g_views; // main thread

// The answer of one scheme request as WebView2's response object.
Com<ICoreWebView2WebResourceResponse> response_for(ICoreWebView2Environment* env, SchemeResponse r) {
    Com<ICoreWebView2WebResourceResponse> out;
    auto body = body_stream(r);
    env->CreateWebResourceResponse(body.get(), r.status, widen(r.reason).c_str(), widen(header_block(r)).c_str(),
                                   out.put());
    return out;
}

std::string header_of(ICoreWebView2WebResourceRequest* req, const wchar_t* name) {
    Com<ICoreWebView2HttpRequestHeaders> headers;
    BOOL has = FALSE;
    if (FAILED(req->get_Headers(headers.put())) || !headers || FAILED(headers->Contains(name, &has)) || !has) return {};
    CoText value;
    if (FAILED(headers->GetHeader(name, value.put()))) return {};
    return narrow(value.text());
}

void serve(ICoreWebView2Environment* env, const AppConfig& config, ICoreWebView2WebResourceRequestedEventArgs* args) {
    Com<ICoreWebView2WebResourceRequest> req;
    CoText uri;
    if (FAILED(args->get_Request(req.put())) || FAILED(req->get_Uri(uri.put()))) return;
    const std::string address = narrow(uri.text());
    const std::string asset_prefix = std::string(kAssetScheme) + ":";
    SchemeResponse answer = address.rfind(asset_prefix, 0) == 0
                                ? answer_asset_request(address, header_of(req.get(), L"Range"))
                                : answer_app_request(config, address);
    if (auto resp = response_for(env, std::move(answer))) args->put_Response(resp.get());
}

bool is_bridged(ICoreWebView2* view) {
    for (const auto& v : g_views)
        if (v->view.get() == view) return true;
    return false;
}

// One page message: checked and run on the main thread after this callback
// returns (a dialog or a window drag opens a loop of its own); the replies go
// back to the document that called, while the view still shows it.
void receive(BridgedView& bridged, ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoText source, text;
    args->get_Source(source.put());
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return; // not a text: nobody waits for it
    on_main_thread([responders = bridged.replies.for_current_document(), source = narrow(source.text()),
                    message = narrow(text.text())] { bridge().handle(message, is_app_uri(source), responders); });
}

// Why the page cannot go on: `what` failed with `hr`.
std::string step_failed(const char* what, HRESULT hr) { return std::string(what) + ": " + hresult_text(hr); }

// A process of the page ended: its web process is loaded anew and its
// browser process made anew (the view is closed then, and all of its state is
// gone), unless the page ended within a minute of the last time it was
// brought back (host/page_reloads.hpp); then the program ends with the reason.
PageReloads g_reloads; // main thread

int64_t monotonic_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void watch_processes(const Com<ICoreWebView2>& view, const PageViewEnds& ends) {
    // Acted on after the event's handler has returned (the player reads a
    // message box; a new view replaces this one).
    auto later = [](std::function<void()> fn) { on_main_thread(std::move(fn)); };
    EventRegistrationToken token;
    view->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [ends, later](ICoreWebView2* v, ICoreWebView2ProcessFailedEventArgs* args) {
                COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
                if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
                const bool browser = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
                if (!browser && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED) return S_OK;
                if (!g_reloads.reload_at(monotonic_us())) {
                    const std::string why = page_ended_again(browser ? "its browser process ended" : "");
                    later([ended = ends.ended, why] { ended(why); });
                } else if (browser) {
                    later(ends.browser_ended);
                } else if (HRESULT hr = v->Reload(); FAILED(hr)) {
                    const std::string why =
                        step_failed("the page's web process ended, and the page could not be loaded anew", hr);
                    later([ended = ends.ended, why] { ended(why); });
                }
                return S_OK;
            })
            .get(),
        &token);
}

// The browser's own keys (reload, back, find, print, ...) and its context
// menu have no use in the launcher, and a reload loses the page's state; the
// developer tools keep them.
void set_up_settings(const Com<ICoreWebView2>& view, PageViewOptions options) {
    Com<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.put())) || !settings) return;
    settings->put_IsScriptEnabled(TRUE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(options.developer_tools);
    settings->put_AreDefaultContextMenusEnabled(options.developer_tools);
    if (auto s3 = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
        s3->put_AreBrowserAcceleratorKeysEnabled(options.developer_tools);
}

// Sets the view up and opens the start page once the bridge script is in
// place; a step that fails ends the start with its reason (`failed`).
void set_up_view(HWND hwnd, const Com<ICoreWebView2Environment>& env, const AppConfig& config,
                 const Com<ICoreWebView2>& view, PageViewOptions options, const PageViewEnds& ends) {
    const auto& failed = ends.failed;
    set_up_settings(view, options);
    auto post = [raw = view.get()](const std::string& reply) {
        if (is_bridged(raw)) raw->PostWebMessageAsString(widen(reply).c_str());
    };
    g_views.push_back(std::make_unique<BridgedView>(BridgedView{view, DocumentReplies(post)}));
    BridgedView* bridged = g_views.back().get();
    EventRegistrationToken token;
    for (auto origin : {kAppOrigin, kAssetOrigin}) {
        HRESULT hr =
            view->AddWebResourceRequestedFilter((widen(origin) + L"/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        if (FAILED(hr)) return failed(step_failed("the page's addresses could not be served", hr));
    }
    view->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [env, &config](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                serve(env.get(), config, args);
                return S_OK;
            })
            .get(),
        &token);
    // Each document that starts loading is a new one for the replies.
    view->add_ContentLoading(handler<ICoreWebView2ContentLoadingEventHandler>(
                                 IID_ICoreWebView2ContentLoadingEventHandler,
                                 [bridged](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
                                     bridged->replies.document_started();
                                     return S_OK;
                                 })
                                 .get(),
                             &token);
    view->add_WebMessageReceived(handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                     IID_ICoreWebView2WebMessageReceivedEventHandler,
                                     [bridged](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                         receive(*bridged, args);
                                         return S_OK;
                                     })
                                     .get(),
                                 &token);
    // The view never leaves the app origin and opens no other windows.
    view->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler>(
                                     IID_ICoreWebView2NavigationStartingEventHandler,
                                     [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                                         CoText uri;
                                         if (FAILED(args->get_Uri(uri.put())) || !is_app_uri(narrow(uri.text())))
                                             args->put_Cancel(TRUE);
                                         return S_OK;
                                     })
                                     .get(),
                                 &token);
    view->add_NewWindowRequested(handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                     IID_ICoreWebView2NewWindowRequestedEventHandler,
                                     [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                                         args->put_Handled(TRUE);
                                         return S_OK;
                                     })
                                     .get(),
                                 &token);
    view->add_WindowCloseRequested(handler<ICoreWebView2WindowCloseRequestedEventHandler>(
                                       IID_ICoreWebView2WindowCloseRequestedEventHandler,
                                       [hwnd](ICoreWebView2*, IUnknown*) {
                                           PostMessageW(hwnd, WM_CLOSE, 0, 0);
                                           return S_OK;
                                       })
                                       .get(),
                                   &token);
    watch_processes(view, ends);
    // The script is in place for the next document only once it is added:
    // the start page waits for that.
    HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(
        widen(bridge_script(Channel::WebView2Message)).c_str(),
        handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [view, failed](HRESULT added, LPCWSTR) {
                if (FAILED(added)) {
                    failed(step_failed("the page's bridge script could not be added", added));
                } else if (HRESULT opened = view->Navigate(widen(kStartPage).c_str()); FAILED(opened)) {
                    failed(step_failed("the start page could not be opened", opened));
                }
                return S_OK;
            })
            .get());
    if (FAILED(hr)) failed(step_failed("the page's bridge script could not be added", hr));
}

} // namespace

void create_page_view(HWND hwnd, const Com<ICoreWebView2Environment>& env, const AppConfig& config,
                      PageViewOptions options, PageViewEnds ends) {
    auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [hwnd, env, &config, options, ends](HRESULT hr, ICoreWebView2Controller* raw) {
            auto controller = Com<ICoreWebView2Controller>::share(raw);
            Com<ICoreWebView2> view;
            if (SUCCEEDED(hr) && controller) hr = controller->get_CoreWebView2(view.put());
            if (FAILED(hr) || !view) {
                ends.failed(step_failed("the web view could not be created", FAILED(hr) ? hr : E_FAIL));
                return S_OK;
            }
            if (auto c2 = controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
                const Rgb rgb = split_rgb(config.window.background_rgb);
                c2->put_DefaultBackgroundColor({255, rgb.red, rgb.green, rgb.blue});
            }
            set_window_content(hwnd, controller);
            set_up_view(hwnd, env, config, view, options, ends);
            return S_OK;
        });
    HRESULT hr = env->CreateCoreWebView2Controller(hwnd, done.get());
    if (FAILED(hr)) ends.failed(step_failed("the web view could not be created", hr));
}

void forget_page_views() { g_views.clear(); }

void for_each_bridged_view(const std::function<void(ICoreWebView2*)>& fn) {
    for (const auto& v : g_views) fn(v->view.get());
}

} // namespace pb::host::win
