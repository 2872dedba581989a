#include "host/win/page_view.hpp"

#include <shlwapi.h>

#include <memory>
#include <vector>

#include "host/bridge.hpp"
#include "host/main_thread.hpp"
#include "host/protocol.hpp"
#include "host/scheme_response.hpp"
#include "host/win/window.hpp"

namespace pb::host::win {
namespace {

std::vector<Com<ICoreWebView2>> g_views; // main thread

// The answer of one scheme request as WebView2's response object.
Com<ICoreWebView2WebResourceResponse> response_for(ICoreWebView2Environment* env, SchemeResponse r) {
    Com<ICoreWebView2WebResourceResponse> out;
    auto body = body_bytes(r);
    if (!body) {
        r.status = 404;
        r.reason = "Not Found";
        body = std::string();
    }
    auto stream = Com<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(body->data()), static_cast<UINT>(body->size())));
    env->CreateWebResourceResponse(stream.get(), r.status, widen(r.reason).c_str(), widen(header_block(r)).c_str(),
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
        if (v.get() == view) return true;
    return false;
}

// One page message: checked and run on the main thread after this callback
// returns (a dialog or a window drag opens a loop of its own); the reply goes
// back to the page that called. (The view is named by its address only off
// the main thread: the main thread finds it among the bridged views.)
void receive(ICoreWebView2* caller, ICoreWebView2WebMessageReceivedEventArgs* args) {
    CoText source, text;
    args->get_Source(source.put());
    if (FAILED(args->TryGetWebMessageAsString(text.put()))) return; // not a text: nobody waits for it
    on_main_thread([caller, source = narrow(source.text()), message = narrow(text.text())] {
        bridge().handle(message, is_app_uri(source), [&](const app::Invocation& inv) {
            return answer_on_main_thread(inv, [caller, id = inv.id](bool ok, const std::string& payload) {
                if (is_bridged(caller)) caller->PostWebMessageAsString(widen(reply_message(id, ok, payload)).c_str());
            });
        });
    });
}

void set_up_view(HWND hwnd, const Com<ICoreWebView2Environment>& env, const AppConfig& config,
                 const Com<ICoreWebView2>& view, PageViewOptions options) {
    Com<ICoreWebView2Settings> settings;
    if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
        settings->put_IsScriptEnabled(TRUE);
        settings->put_IsWebMessageEnabled(TRUE);
        settings->put_AreHostObjectsAllowed(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDevToolsEnabled(options.developer_tools);
    }
    EventRegistrationToken token;
    view->AddScriptToExecuteOnDocumentCreated(
        widen(bridge_script(Channel::WebView2Message)).c_str(),
        handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; })
            .get());
    for (auto origin : {kAppOrigin, kAssetOrigin})
        view->AddWebResourceRequestedFilter((widen(origin) + L"/*").c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    view->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [env, &config](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                serve(env.get(), config, args);
                return S_OK;
            })
            .get(),
        &token);
    view->add_WebMessageReceived(handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                     IID_ICoreWebView2WebMessageReceivedEventHandler,
                                     [](ICoreWebView2* v, ICoreWebView2WebMessageReceivedEventArgs* args) {
                                         receive(v, args);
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
    g_views.push_back(view);
    view->Navigate(widen(kStartPage).c_str());
}

} // namespace

void create_page_view(HWND hwnd, const Com<ICoreWebView2Environment>& env, const AppConfig& config,
                      PageViewOptions options, std::function<void(const std::string&)> failed) {
    auto done = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [hwnd, env, &config, options, failed](HRESULT hr, ICoreWebView2Controller* raw) {
            auto controller = Com<ICoreWebView2Controller>::share(raw);
            Com<ICoreWebView2> view;
            if (SUCCEEDED(hr) && controller) hr = controller->get_CoreWebView2(view.put());
            if (FAILED(hr) || !view) {
                failed(hresult_text(FAILED(hr) ? hr : E_FAIL));
                return S_OK;
            }
            if (auto c2 = controller.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
                const Rgb rgb = split_rgb(config.window.background_rgb);
                c2->put_DefaultBackgroundColor({255, rgb.red, rgb.green, rgb.blue});
            }
            set_window_content(hwnd, controller);
            controller->put_IsVisible(TRUE);
            set_up_view(hwnd, env, config, view, options);
            return S_OK;
        });
    HRESULT hr = env->CreateCoreWebView2Controller(hwnd, done.get());
    if (FAILED(hr)) failed(hresult_text(hr));
}

void for_each_bridged_view(const std::function<void(ICoreWebView2*)>& fn) {
    for (const auto& v : g_views) fn(v.get());
}

} // namespace pb::host::win
