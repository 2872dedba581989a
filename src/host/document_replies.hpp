#pragma once
// The replies of the bridge on a channel without replies of its own
// (WebView2's web messages): each reply names the caller's id
// (reply_message) and goes back, on the main thread, only to the document
// that asked. Every document of a view numbers its calls from 1, so a reply
// meant for a document that is gone (the page was reloaded) would otherwise
// settle the call of the next document that carries the same id: such a
// reply is dropped.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/bridge.hpp"

namespace pb::host {

class DocumentReplies {
public:
    // `post` sends one reply's text to the view (main thread).
    using Post = std::function<void(const std::string& message)>;
    explicit DocumentReplies(Post post);

    // A new document started loading in the view; replies to the documents
    // before it are dropped from now on. Main thread.
    void document_started();

    // The responders for a message of the document the view holds now: take
    // it when the message arrives, before anything else of the view's can
    // run. Main thread.
    Bridge::ResponderFor for_current_document() const;

private:
    struct State {
        uint64_t document = 0;
        Post post;
    };
    std::shared_ptr<State> state_;
};

} // namespace pb::host
