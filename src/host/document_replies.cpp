/*
 * Each responder captures the document number current when it was made. A reply is posted only
 * while that number is still current, and document_started advances it.
 */
#include "host/document_replies.hpp"

#include "host/protocol.hpp"

namespace pb::host {

DocumentReplies::DocumentReplies(Post post) : state_(std::make_shared<State>()) { state_->post = std::move(post); }

void DocumentReplies::document_started() { ++state_->document; }

Bridge::ResponderFor DocumentReplies::for_current_document() const {
    return [state = state_, document = state_->document](const app::Invocation& inv) {
        return answer_on_main_thread(inv, [state, document, id = inv.id](bool ok, const std::string& payload) {
            // When post is empty, nothing is sent.
            if (state->document == document && state->post) state->post(reply_message(id, ok, payload));
        });
    };
}

} // namespace pb::host
