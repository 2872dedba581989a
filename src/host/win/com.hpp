#pragma once
// COM ownership for the Windows window: one holder (Com<T>) owns every
// interface pointer the window keeps, so no Release is called by hand; a
// handler object turns a lambda into the one-method callback interfaces of
// WebView2; CoText owns a string the callee allocated with CoTaskMemAlloc.
#include <windows.h>

#include <atomic>
#include <string>
#include <utility>

namespace pb::host::win {

template <class T>
class Com {
public:
    Com() = default;
    // Takes over a reference the caller already holds.
    static Com adopt(T* p) {
        Com c;
        c.p_ = p;
        return c;
    }
    // Takes a reference of its own.
    static Com share(T* p) {
        if (p) p->AddRef();
        return adopt(p);
    }
    Com(const Com& o) : p_(o.p_) {
        if (p_) p_->AddRef();
    }
    Com(Com&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Com& operator=(Com o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Com() { reset(); }

    void reset() {
        if (auto* p = std::exchange(p_, nullptr)) p->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For an out parameter: drops what is held first.
    T** put() {
        reset();
        return &p_;
    }
    // Another interface of the same object; empty when it has none.
    template <class U>
    Com<U> query(const IID& iid) const {
        Com<U> out;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        return out;
    }

private:
    T* p_ = nullptr;
};

// A wide string allocated by the callee with CoTaskMemAlloc.
class CoText {
public:
    CoText() = default;
    CoText(const CoText&) = delete;
    CoText& operator=(const CoText&) = delete;
    ~CoText() { CoTaskMemFree(p_); }
    LPWSTR* put() {
        CoTaskMemFree(std::exchange(p_, nullptr));
        return &p_;
    }
    std::wstring text() const { return p_ ? std::wstring(p_) : std::wstring(); }

private:
    LPWSTR p_ = nullptr;
};

// The reference counting and QueryInterface of an object that implements
// `Interfaces...` (each given with its IID by the derived class).
class RefCounted {
public:
    virtual ~RefCounted() = default;

protected:
    ULONG add_ref() { return ++refs_; }
    ULONG release() {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

// QueryInterface of an object that answers IUnknown and `iid` as `self`.
template <class I>
HRESULT answer_query(I* self, REFIID riid, const IID& iid, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, iid) || IsEqualIID(riid, IID_IUnknown)) {
        *out = self;
        self->AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

template <class I, class Fn, class Sig = decltype(&I::Invoke)>
class Handler;

// A callback interface I (IUnknown and one Invoke) that calls `fn`.
template <class I, class Fn, class C, class... A>
class Handler<I, Fn, HRESULT (STDMETHODCALLTYPE C::*)(A...)> final : public I, RefCounted {
public:
    Handler(const IID& iid, Fn fn) : iid_(iid), fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        return answer_query<I>(this, riid, iid_, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }
    HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return fn_(a...); }

private:
    const IID& iid_;
    Fn fn_;
};

// A new handler object for the callback interface I, owned by the holder.
template <class I, class Fn>
Com<I> handler(const IID& iid, Fn fn) {
    return Com<I>::adopt(new Handler<I, Fn>(iid, std::move(fn)));
}

} // namespace pb::host::win
