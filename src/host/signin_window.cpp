/*
 * Connects the accounts core's window-host interface to a toolkit that makes the real window. open
 * and close are sent to the main thread, and a SignInWindow hands the core's events back as the
 * view reports them. open blocks its caller on a promise until the toolkit has tried, and the host
 * keeps the last opened session only through a weak pointer, so close does nothing once that
 * session is gone.
 */
#include "host/signin_window.hpp"

#include <future>

#include "host/main_thread.hpp"

namespace pb::host {

bool SignInWindow::navigation(const std::string& address) {
    return events_.on_navigation ? events_.on_navigation(address) : true;
}

void SignInWindow::load_failed(const std::string& why) {
    if (events_.on_load_failed) events_.on_load_failed(why);
}

// window is cleared first so a later close skips the toolkit. The callback is moved out and
// cleared before it runs, so it fires at most once even if destroyed is reached again from inside
// it.
void SignInWindow::destroyed() {
    window = nullptr;
    auto destroyed = std::move(events_.on_destroyed);
    events_.on_destroyed = nullptr;
    if (destroyed) destroyed();
}

namespace {

class SharedSignInWindowHost : public accounts::SignInWindowHost {
public:
    explicit SharedSignInWindowHost(std::shared_ptr<SignInToolkit> toolkit) : toolkit_(std::move(toolkit)) {}

    Status open(const std::string& url, accounts::SignInWindowEvents events) override {
        // The promise is shared so it stays alive for both the queued task and this waiting
        // caller. The task captures this, so the host must outlive it.
        auto built = std::make_shared<std::promise<Status>>();
        auto done = built->get_future();
        on_main_thread([this, built, url, events = std::move(events)]() mutable {
            auto session = std::make_shared<SignInWindow>(std::move(events));
            Status st = toolkit_->open(url, session);
            // Only a session the toolkit opened becomes current. After a failed open, close still
            // targets the earlier session if it still exists.
            if (st) current_ = session;
            built->set_value(std::move(st));
        });
        Status st = done.get();
        if (!st) return Error("could not create the sign-in window: " + st.error().to_string());
        return {};
    }

    void close() override {
        on_main_thread([this] {
            auto current = current_.lock();
            // Nothing happens when the session has been freed or its window is already gone.
            if (current && current->window) toolkit_->close(*current);
        });
    }

private:
    std::shared_ptr<SignInToolkit> toolkit_;
    std::weak_ptr<SignInWindow> current_; // main thread
};

} // namespace

std::shared_ptr<accounts::SignInWindowHost> make_sign_in_window_host(std::shared_ptr<SignInToolkit> toolkit) {
    return std::make_shared<SharedSignInWindowHost>(std::move(toolkit));
}

} // namespace pb::host
