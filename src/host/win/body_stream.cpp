/*
 * Turns a scheme answer's body into a read-only COM IStream. body_stream moves the file, embedded
 * span or owned bytes out of the response into a shared, immutable Body. Each BodyStream, and each
 * clone, keeps its own position over that Body, guarded by a per-stream mutex that also covers the
 * lazily made free-threaded marshaler. Writes, resizing and region locks are refused, and Commit
 * and Revert succeed without doing anything.
 */
#include "host/win/body_stream.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace pb::host::win {
namespace {

// What a stream and its clones read: a file, or bytes held in memory.
struct Body {
    // When a file is set, reads go to it and size comes from the answer. Otherwise memory spans
    // either bytes, owned here, or embedded data owned elsewhere.
    std::optional<fs::Fd> file;
    std::string bytes;
    std::span<const unsigned char> memory;
    uint64_t size = 0;

    // Up to `n` bytes at `at`; fewer only at the end (or when the file has
    // shrunk since it was answered).
    size_t read(uint64_t at, char* out, size_t n) const {
        // Clamps the read to the end. With size 100, at 90 and n 64, only 10 bytes are read.
        if (at >= size) return 0;
        n = static_cast<size_t>(std::min<uint64_t>(n, size - at));
        if (!file) {
            std::memcpy(out, memory.data() + at, n);
            return n;
        }
        size_t got = 0;
        while (got < n) {
            auto k = fs::read_at(*file, at + got, out + got, n - got);
            // A read error or a zero-byte read stops early and gives a short count.
            if (!k || *k == 0) break;
            got += *k;
        }
        return got;
    }
};

// Starts with one reference from RefCounted, which body_stream and Clone hand to their caller.
class BodyStream final : public IStream, RefCounted {
public:
    explicit BodyStream(std::shared_ptr<const Body> body) : body_(std::move(body)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ISequentialStream) ||
            IsEqualIID(riid, IID_IStream) || IsEqualIID(riid, IID_IAgileObject)) {
            *out = static_cast<IStream*>(this);
            add_ref();
            return S_OK;
        }
        // Marshalled to another apartment, the stream is handed over as it
        // is, not as a proxy that reads through the window's thread.
        if (IsEqualIID(riid, IID_IMarshal)) {
            std::lock_guard g(m_);
            // The marshaler is made once, under the lock, with this stream as its controlling
            // unknown. Later queries reuse it.
            if (!marshaler_ && FAILED(CoCreateFreeThreadedMarshaler(static_cast<IStream*>(this), marshaler_.put())))
                return E_NOINTERFACE;
            return marshaler_->QueryInterface(riid, out);
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE Read(void* out, ULONG n, ULONG* done) override {
        if (!out) return STG_E_INVALIDPOINTER;
        std::lock_guard g(m_);
        // A short read, including a read from a position at or past the end, returns S_FALSE,
        // which tells the reader the data has ended.
        const size_t got = body_->read(at_, static_cast<char*>(out), n);
        at_ += got;
        if (done) *done = static_cast<ULONG>(got);
        return got == n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* now) override {
        std::lock_guard g(m_);
        int64_t base = 0;
        switch (origin) {
        case STREAM_SEEK_SET: break;
        case STREAM_SEEK_CUR: base = static_cast<int64_t>(at_); break;
        case STREAM_SEEK_END: base = static_cast<int64_t>(body_->size); break;
        default: return STG_E_INVALIDFUNCTION;
        }
        // A target past the end is allowed, and later reads return 0 bytes. A negative target is
        // refused and the position stays where it was.
        const int64_t to = base + move.QuadPart;
        if (to < 0) return STG_E_INVALIDFUNCTION;
        at_ = static_cast<uint64_t>(to);
        if (now) now->QuadPart = at_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER n, ULARGE_INTEGER* read, ULARGE_INTEGER* written)
        override {
        if (!to) return STG_E_INVALIDPOINTER;
        // Copies in 64 KiB chunks through Read, so this stream's position advances. The loop stops
        // at the end, on a read error or on a write failure, and reports both byte counts.
        uint64_t left = n.QuadPart, in = 0, out = 0;
        char buf[64 * 1024];
        HRESULT hr = S_OK;
        while (left > 0) {
            ULONG got = 0, put = 0;
            hr = Read(buf, static_cast<ULONG>(std::min<uint64_t>(left, sizeof buf)), &got);
            if (FAILED(hr) || got == 0) break;
            in += got;
            hr = to->Write(buf, got, &put);
            out += put;
            if (FAILED(hr)) break;
            left -= got;
        }
        if (read) read->QuadPart = in;
        if (written) written->QuadPart = out;
        // The S_FALSE from the final short read is reported as S_OK.
        return FAILED(hr) ? hr : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* st, DWORD) override {
        if (!st) return STG_E_INVALIDPOINTER;
        *st = {};
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = body_->size;
        st->grfMode = STGM_READ | STGM_SHARE_DENY_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        if (!out) return STG_E_INVALIDPOINTER;
        // The clone shares the Body and starts at a copy of this position, then moves on its own.
        auto* copy = new BodyStream(body_);
        {
            std::lock_guard g(m_);
            copy->at_ = at_;
        }
        *out = copy;
        return S_OK;
    }

private:
    std::shared_ptr<const Body> body_;
    std::mutex m_;
    uint64_t at_ = 0;
    Com<IUnknown> marshaler_;
};

} // namespace

// A file takes precedence, then embedded data, then owned bytes. The string moves into Body before
// the span is taken, so the span points at storage that Body keeps fixed. An answer with no body
// gives size 0.
Com<IStream> body_stream(SchemeResponse& r) {
    auto body = std::make_shared<Body>();
    if (r.file) {
        body->file = std::move(r.file);
        r.file.reset();
    } else if (!r.embedded.empty()) {
        body->memory = r.embedded;
    } else {
        body->bytes = std::move(r.bytes);
        body->memory = {reinterpret_cast<const unsigned char*>(body->bytes.data()), body->bytes.size()};
    }
    // For a file, the size is the answer's size rather than the file's current length, so reads
    // stop at what was answered.
    body->size = body->file ? r.size : body->memory.size();
    return Com<IStream>::adopt(new BodyStream(std::move(body)));
}

} // namespace pb::host::win
